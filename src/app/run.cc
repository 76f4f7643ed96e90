#include "app/run.h"

#include "core/base/text.h"
#include "core/config/config.h"
#include "core/dictation/hold_state.h"
#include "core/dictation/mic_name.h"
#include "core/hotkey/hotkey.h"
#include "core/log/log.h"

namespace talvane {

void run() {
  const Config config = load_or_default();
  const auto parsed = parse_hotkey(config.hotkey);
  const Hotkey hotkey = parsed.ok() ? parsed.value() : kDefaultHotkey;
  apply_hotkey(hotkey);
  MIC_NAME.set(config.microphone);
  logger(kLogShell)->info("server {} hold {} mic {} ready {}", config.server_url, label(hotkey),
                          escaped_quoted(config.microphone), is_configured(config));
}

}  // namespace talvane
