#include "core/login/login_item.h"

#include "core/log/log.h"

namespace talvane {

void sync_from_config(LoginItem& item, bool enabled) {
  if (item.is_enabled() == enabled)
    return;
  if (Status changed = item.set_enabled(enabled); !changed.ok())
    logger(kLogLogin)->warn("login item: {}", changed.error());
}

}  // namespace talvane
