// The progress record every reader and writer receives.
#pragma once

#include <functional>

namespace glassmere {

// Called with the sender (the I/O component) and a percentage 0..100.
using TProgressEvent = std::function<void(void* sender, int percent)>;

struct TProgressRec {
  TProgressEvent fOnProgress;  // may be empty
  void* Sender = nullptr;
  int val = 0;         // the codec's own counter
  int tot = 0;         // the codec's own total
  double per1 = 0;     // as a rule 100 / rows
  double per2 = 0;     // second-phase factor
  bool* Aborting = nullptr;  // the I/O component's fAborting

  // Reports percent when it differs from the last one reported.
  void Report(int percent) {
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    if (fOnProgress) fOnProgress(Sender, percent);
  }
  bool IsAborting() const { return Aborting != nullptr && *Aborting; }
  void Abort() {
    if (Aborting != nullptr) *Aborting = true;
  }

 private:
  int lastPercent_ = -1;
};

}  // namespace glassmere
