// While the worker transcribes and delivers it reads no command, so a press in that time
// could not be recorded until the delivery is over: by then the words are spoken and gone.
// The worker marks that time here, and the key monitor turns such a press away openly.
#pragma once

#include "core/shell/overlay.h"

namespace talvane {

// Worker: marks it busy for the life of the object. End it before the outcome is shown, so
// that the outcome replaces any "Busy" shown meanwhile.
class WorkerBusy {
 public:
  explicit WorkerBusy(const Overlay& overlay);
  ~WorkerBusy();
  WorkerBusy(const WorkerBusy&) = delete;
  WorkerBusy& operator=(const WorkerBusy&) = delete;
};

// Main thread, at a press. When the worker is busy, shows "Busy" on its overlay and returns
// true: the press is not recorded.
bool tell_if_worker_busy();

// Any thread. Whether the worker is transcribing or delivering right now; shows nothing.
bool worker_busy();

}  // namespace talvane
