// The progress record every reader and writer receives, and the reason an
// operation failed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace glassmere {

// Called with the sender (the I/O component) and a percentage 0..100.
using TProgressEvent = std::function<void(void* sender, int percent)>;

// Why a load or save did not complete. The abort flag says that it failed;
// the status says why, and the message names the value that failed.
enum TIOStatus : uint8_t {
  iosOK,
  iosTruncated,    // the data ends before the image does
  iosCorrupt,      // a value the format does not allow
  iosUnsupported,  // a valid feature this library does not read or write
  iosTooLarge,     // beyond a limit or the memory available
  iosNoReader,     // the format has no reader here
  iosNoWriter,     // the format has no writer here, or cannot hold this image
  iosIOError,      // the system failed a read or a write
  iosCancelled,    // the user stopped it
};

// A word for the status, for messages ("truncated", "corrupt", ...).
const char* IOStatusName(TIOStatus status);

// The status of the last operation and its message. The first failure
// reported wins: later ones are usually its consequences.
struct TIOFailure {
  TIOStatus Status = iosOK;
  std::string Message;

  void Set(TIOStatus status, std::string message) {
    if (Status != iosOK) return;
    Status = status;
    Message = std::move(message);
  }
  void Clear() {
    Status = iosOK;
    Message.clear();
  }
};

struct TProgressRec {
  TProgressEvent fOnProgress;  // may be empty
  void* Sender = nullptr;
  int val = 0;         // the codec's own counter
  int tot = 0;         // the codec's own total
  double per1 = 0;     // as a rule 100 / rows
  double per2 = 0;     // second-phase factor
  bool* Aborting = nullptr;  // the I/O component's fAborting
  TIOFailure* Failure = nullptr;  // the I/O component's failure record; may be null

  // Reports percent when it differs from the last one reported.
  void Report(int percent) {
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    if (fOnProgress) fOnProgress(Sender, percent);
  }
  bool IsAborting() const { return Aborting != nullptr && *Aborting; }
  // Stops the operation without a reason of its own (the caller's status
  // stands, or a generic one is given).
  void Abort() {
    if (Aborting != nullptr) *Aborting = true;
  }
  // Stops the operation and records why, naming the value that failed:
  // progress.Fail(iosCorrupt, "BMP bit count 7 is not allowed").
  void Fail(TIOStatus status, std::string message) {
    Abort();
    if (Failure != nullptr) Failure->Set(status, std::move(message));
  }
  // A copy that reports no progress but shares the abort flag and the
  // failure record (for the inner steps of a multi-part read).
  TProgressRec Silent() const {
    TProgressRec quiet;
    quiet.Aborting = Aborting;
    quiet.Failure = Failure;
    return quiet;
  }

 private:
  int lastPercent_ = -1;
};

}  // namespace glassmere
