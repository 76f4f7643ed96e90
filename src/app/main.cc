// The process entry: set up the log, make sure this is the user's only running instance, then
// hand over to the application. Arguments are ignored.
#include "app/run.h"
#include "core/config/config.h"
#include "core/instance/single_instance.h"
#include "core/log/log.h"
#include "core/shell/show_later.h"

int main() {
  talvane::init_logging();
  // Before the desktop opens: a second start must neither record nor paste. Never freed: the
  // kernel drops the lock when the process ends, and no exit path waits for the listener.
  static const auto* instance =
      new talvane::InstanceClaim(talvane::claim_instance(talvane::instance_folder(), [] {
        talvane::show_later(!talvane::is_configured(talvane::load_or_default()));
      }));
  if (instance->another_running)
    return 0;
  return talvane::run();
}
