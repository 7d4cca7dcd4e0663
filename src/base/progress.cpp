/*
 * Holds the thread-local pointer to the innermost decode-limit scope, starting null so that Admit
 * lets every allocation through outside a scope. Also gives the words used for each I/O status in
 * messages.
 */
#include "base/progress.h"

#include "base/decode_limits.h"

namespace glassmere {

thread_local const TDecodeLimitScope* TDecodeLimitScope::current_ = nullptr;

const char* IOStatusName(TIOStatus status) {
  switch (status) {
    case iosOK: return "ok";
    case iosTruncated: return "truncated";
    case iosCorrupt: return "corrupt";
    case iosUnsupported: return "unsupported";
    case iosTooLarge: return "too large";
    case iosNoReader: return "no reader";
    case iosNoWriter: return "no writer";
    case iosIOError: return "I/O error";
    case iosCancelled: return "cancelled";
  }
  // A value outside the listed enumerators matches no case and ends here.
  return "unknown";
}

}  // namespace glassmere
