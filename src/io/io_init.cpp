#include "io/image_io.h"

namespace glassmere {

void InitializeImageIO() {
  static const bool done = [] {
    FileFormats();  // the format table, built once
    return true;
  }();
  (void)done;
}

}  // namespace glassmere
