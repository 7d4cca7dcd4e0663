// Load and save methods of TImageIO for metafiles.
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

void TImageIO::ImportMetafile(const std::filesystem::path&, int, int, bool) { NoReader(); }

}  // namespace glassmere
