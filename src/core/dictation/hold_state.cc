#include "core/dictation/hold_state.h"

#include "core/log/log.h"

namespace talvane {

void apply_hotkey(Hotkey key) {
  HOTKEY.set(key);
  HOLD_LABEL.set(std::string(label(key)));
  logger(kLogShell)->info("hold {}", label(key));
}

}  // namespace talvane
