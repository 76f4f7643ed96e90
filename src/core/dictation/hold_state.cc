#include "core/dictation/hold_state.h"

#include "core/log/log.h"

namespace talvane {

void apply_hotkey(Hotkey key) {
  HOTKEY.set(key);
  HOLD_LABEL.set(std::string(shown_label(key)));
  logger(kLogShell)->info("hold {}", label(key));
}

}  // namespace talvane
