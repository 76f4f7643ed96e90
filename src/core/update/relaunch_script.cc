#include "core/update/relaunch_script.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

#include "core/net/lossy_text.h"
#include "core/update/sh_quote.h"

extern char** environ;

namespace talvane {
namespace {

std::string quoted_path(const std::filesystem::path& path) {
  return sh_quote(path.string());
}

}  // namespace

std::string relaunch_script(const RelaunchPlan& plan) {
  // Polls five times a second.
  const int polls = plan.wait_limit_seconds * 5;
  const std::filesystem::path folder = plan.destination.parent_path();
  const std::string name = plan.destination.filename().string();
  std::string script;
  script += "#!/bin/sh\n";
  script += fmt::format("PID={}\n", plan.pid);
  script += "SRC=" + quoted_path(plan.staged) + "\n";
  script += "DEST=" + quoted_path(plan.destination) + "\n";
  script += "LOG=" + quoted_path(plan.log) + "\n";
  // Beside the destination, so that both moves stay on one volume and are renames.
  script += "NEW=" + quoted_path(folder / ("." + name + ".new-" + std::to_string(plan.pid))) + "\n";
  script += "OLD=" + quoted_path(folder / ("." + name + ".old-" + std::to_string(plan.pid))) + "\n";
  script += fmt::format("POLLS={}\n", polls);
  // A log that cannot be opened must not end the script before it reopens the application.
  script += R"SH(if ( : >>"$LOG" ) 2>/dev/null; then
  exec >>"$LOG" 2>&1 </dev/null
else
  exec >/dev/null 2>&1 </dev/null
fi
echo "$(date '+%Y-%m-%d %H:%M:%S') relaunch: waiting for $PID"
reopen() {
  open "$DEST" || echo "could not open $DEST"
}
n=0
while kill -0 "$PID" 2>/dev/null; do
  n=$((n + 1))
  if [ "$n" -ge "$POLLS" ]; then
    echo "gave up waiting for $PID; nothing replaced"
    reopen
    exit 1
  fi
  sleep 0.2
done
sleep 0.5
rm -rf "$NEW" "$OLD"
if ! ditto "$SRC" "$NEW"; then
  echo "copy failed; the installed version stays"
  rm -rf "$NEW"
  reopen
  exit 1
fi
xattr -cr "$NEW" || true
if [ -e "$DEST" ] || [ -L "$DEST" ]; then
  if ! mv "$DEST" "$OLD"; then
    echo "could not move the installed version aside; it stays"
    rm -rf "$NEW"
    reopen
    exit 1
  fi
fi
if ! mv "$NEW" "$DEST"; then
  echo "could not move the new version into place"
  if [ -e "$OLD" ] && ! mv "$OLD" "$DEST"; then
    echo "could not put the installed version back; it is at $OLD"
  fi
  rm -rf "$NEW"
  reopen
  exit 1
fi
rm -rf "$OLD" "$SRC"
reopen
rm -f "$0"
echo done
)SH";
  return script;
}

Status start_detached(const std::vector<std::string>& argv) {
  if (argv.empty())
    return Error("nothing to start");
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                     stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  int flags = 0;
#if defined(POSIX_SPAWN_SETSID)
  flags |= POSIX_SPAWN_SETSID;
#else
  // Without a session of its own, a process group of its own still keeps it out of ours.
  flags |= POSIX_SPAWN_SETPGROUP;
#endif
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
  // macOS: nothing but the three streams above is inherited.
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attributes, static_cast<short>(flags));
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  const int failed =
      posix_spawn(&child, argv.front().c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0)
    return Error::from_errno(failed);
  return {};
}

}  // namespace talvane
