#include "core/shell/show_later.h"

#include <mutex>
#include <optional>
#include <utility>

#include "core/log/log.h"

namespace talvane {
namespace {

struct Opening {
  std::mutex mutex;
  std::function<void(bool)> opener;
  // A request made before the opener was installed; only the latest counts.
  std::optional<bool> waiting;
};

Opening g_opening;

}  // namespace

void show_later(bool first_run) {
  Opening& state = g_opening;
  std::function<void(bool)> opener;
  {
    std::lock_guard lock(state.mutex);
    if (!state.opener) {
      state.waiting = first_run;
      logger(kLogShell)->info(
          "settings window not available yet; it opens once it can (first_run={})", first_run);
      return;
    }
    opener = state.opener;
  }
  opener(first_run);
}

void set_show_later(std::function<void(bool first_run)> opener) {
  Opening& state = g_opening;
  std::optional<bool> waiting;
  {
    std::lock_guard lock(state.mutex);
    state.opener = std::move(opener);
    if (state.opener)
      waiting = std::exchange(state.waiting, std::nullopt);
  }
  if (waiting)
    show_later(*waiting);
}

}  // namespace talvane
