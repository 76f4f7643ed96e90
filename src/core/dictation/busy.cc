#include "core/dictation/busy.h"

#include <mutex>
#include <optional>
#include <utility>

namespace talvane {
namespace {

struct BusyState {
  std::mutex mutex;
  // The worker's overlay while it is busy; empty otherwise.
  std::optional<Overlay> overlay;
};

// Never destroyed: the detached worker may still end its busy time while the process exits.
BusyState& busy_state() {
  static auto* state = new BusyState;
  return *state;
}

}  // namespace

WorkerBusy::WorkerBusy(const Overlay& overlay) {
  BusyState& state = busy_state();
  std::lock_guard lock(state.mutex);
  state.overlay = overlay;
}

WorkerBusy::~WorkerBusy() {
  BusyState& state = busy_state();
  std::optional<Overlay> released;
  std::lock_guard lock(state.mutex);
  released.swap(state.overlay);
}

bool tell_if_worker_busy() {
  BusyState& state = busy_state();
  // Shown under the lock: the worker cannot end its busy time, and so cannot show its
  // outcome, between the check and this text, which would leave "Busy" up for good.
  std::lock_guard lock(state.mutex);
  if (!state.overlay)
    return false;
  state.overlay->set("Busy");
  return true;
}

bool worker_busy() {
  BusyState& state = busy_state();
  std::lock_guard lock(state.mutex);
  return state.overlay.has_value();
}

}  // namespace talvane
