// The process entry. Without arguments: set up the log, make sure this is the user's only
// running instance, then hand over to the application. With --start, --stop, --toggle,
// --cancel, --retry or --paste-last: pass the command to the running instance and end at once.
// With --help: print what these do and end.
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "core/config/config.h"
#include "core/dictation/hold_commands.h"
#include "core/dictation/recall_commands.h"
#include "core/instance/instance_request.h"
#include "core/instance/single_instance.h"
#include "core/log/log.h"
#include "core/shell/show_later.h"

namespace {

int fail(const talvane::Error& error, int status) {
  std::fprintf(stderr, "talvane-helper: %s\n", error.to_string().c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (talvane::asks_for_help(arguments)) {
    const std::string_view help = talvane::helper_help();
    std::fwrite(help.data(), 1, help.size(), stdout);
    return 0;
  }
  const auto request = talvane::parse_command_line(arguments);
  if (!request)
    return fail(request.error(), 2);
  if (*request != talvane::InstanceRequest::ShowSettings) {
    // A key binding's command: it neither logs nor starts anything of its own.
    const talvane::Status sent =
        talvane::send_to_running_instance(talvane::instance_folder(), *request);
    return sent.ok() ? 0 : fail(sent.error(), 1);
  }

  talvane::init_logging();
  // Before the desktop opens: a second start must neither record nor paste. Never freed: the
  // kernel drops the lock when the process ends, and no exit path waits for the listener.
  static const auto* instance = new talvane::InstanceClaim(
      talvane::claim_instance(talvane::instance_folder(), [](talvane::InstanceRequest later) {
        if (const auto command = talvane::hold_command_of(later)) {
          talvane::post_hold_command(*command);
          return;
        }
        if (const auto command = talvane::recall_command_of(later)) {
          talvane::post_recall_command(*command);
          return;
        }
        talvane::show_later(!talvane::is_configured(talvane::load_or_default()));
      }));
  if (instance->another_running)
    return 0;
  return talvane::run();
}
