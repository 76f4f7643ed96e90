#include "core/proc/posix_program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

#include "core/proc/unique_fd.h"

extern char** environ;

namespace talvane {
namespace {

using Clock = std::chrono::steady_clock;

// How long the reader waits on silent streams before it looks whether the program has ended.
constexpr std::chrono::milliseconds kExitCheckInterval{100};
constexpr std::size_t kReadChunk = 64 * 1024;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec, so no other child inherits them; the read end does not block.
Result<Pipe> make_output_pipe() {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return Error::from_errno(errno);
#else
  // macOS has no pipe2; its spawns close every descriptor not named (see run).
  if (::pipe(fds) != 0)
    return Error::from_errno(errno);
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  const int flags = ::fcntl(fds[0], F_GETFL);
  if (flags < 0 || ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) != 0)
    return Error::from_errno(errno);
  return pipe;
}

// A file holding `text`, read from its start, that no path leads to: only the descriptor does.
Result<UniqueFd> input_file(const std::string& text) {
#if defined(__linux__)
  UniqueFd fd(::memfd_create("talvane-input", MFD_CLOEXEC));
#else
  std::string pattern = "/tmp/talvane-input-XXXXXX";
  UniqueFd fd(::mkstemp(pattern.data()));
  if (fd.valid()) {
    ::unlink(pattern.c_str());
    ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
  }
#endif
  if (!fd.valid())
    return Error::from_errno(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = ::write(fd.get(), text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      return Error::from_errno(errno);
    written += static_cast<std::size_t>(put);
  }
  if (::lseek(fd.get(), 0, SEEK_SET) != 0)
    return Error::from_errno(errno);
  return fd;
}

// Reads what is there now. False once the stream is at its end or broken.
bool read_available(int fd, std::string& sink) {
  std::array<char, kReadChunk> buffer;
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      sink.append(buffer.data(), static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// The wait status; none when the program cannot be waited for (something else reaped it).
std::optional<int> wait_for_exit(pid_t pid) {
  int status = 0;
  while (true) {
    if (::waitpid(pid, &status, 0) == pid)
      return status;
    if (errno != EINTR)
      return std::nullopt;
  }
}

class SpawnSettings {
 public:
  // `in` below 0: standard input from /dev/null.
  SpawnSettings(int in, int out, int err) {
    posix_spawn_file_actions_init(&actions_);
    if (in >= 0)
      posix_spawn_file_actions_adddup2(&actions_, in, 0);
    else
      posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, out, 1);
    posix_spawn_file_actions_adddup2(&actions_, err, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors this process inherited or opened without close-on-exec stay here too.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif

    posix_spawnattr_init(&attributes_);
    int flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&attributes_, static_cast<short>(flags));
    posix_spawnattr_setpgroup(&attributes_, 0);
    // Our threads may block signals and the process may ignore SIGPIPE; the program starts with
    // the ordinary defaults.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawn_file_actions_t* actions() const {
    return &actions_;
  }
  const posix_spawnattr_t* attributes() const {
    return &attributes_;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

Result<ProgramOutcome> PosixProgramRunner::run(const ProgramRun& request) {
  const std::string what = "cannot start " + request.program;
  auto out = make_output_pipe();
  if (!out)
    return std::move(out).error().context(what);
  auto err = make_output_pipe();
  if (!err)
    return std::move(err).error().context(what);
  UniqueFd in;
  if (request.standard_input) {
    auto file = input_file(*request.standard_input);
    if (!file)
      return std::move(file).error().context(what);
    in = std::move(file).value();
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& arg : request.args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned = 0;
  {
    const SpawnSettings settings(in.get(), out->write.get(), err->write.get());
    spawned = ::posix_spawnp(&pid, request.program.c_str(), settings.actions(),
                             settings.attributes(), argv.data(), environ);
  }
  // Only the child writes: its end of the streams must be the last one open.
  out->write.reset();
  err->write.reset();
  in.reset();
  if (spawned != 0)
    return Error::from_errno(spawned).context(what);

  // No limit is a deadline that never comes.
  const Clock::time_point deadline =
      request.time_limit ? Clock::now() + *request.time_limit : Clock::time_point::max();
  const auto time_left = [&deadline] {
    return std::max(std::chrono::milliseconds::zero(),
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  ProgramOutcome outcome;
  std::array<pollfd, 2> streams{pollfd{out->read.get(), POLLIN, 0},
                                pollfd{err->read.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&outcome.standard_output, &outcome.standard_error};
  std::optional<int> status;

  while ((streams[0].fd >= 0 || streams[1].fd >= 0) && !outcome.timed_out) {
    const auto left = time_left();
    outcome.timed_out = left == std::chrono::milliseconds::zero();
    const int wait = static_cast<int>(std::min(left, kExitCheckInterval).count());
    const int ready = outcome.timed_out ? 0 : ::poll(streams.data(), streams.size(), wait);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      const int failure = errno;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      (void)wait_for_exit(pid);
      return Error::from_errno(failure).context("cannot read the output of " + request.program);
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].fd >= 0 && (streams[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
          !read_available(streams[i].fd, *sinks[i])) {
        streams[i].fd = -1;
      }
    }
    if (ready == 0 && !outcome.timed_out) {
      // Silent streams: the program may have ended while something it started holds them open.
      int exit_status = 0;
      if (::waitpid(pid, &exit_status, WNOHANG) == pid) {
        status = exit_status;
        break;
      }
    }
  }

  // Both streams may end before the program does: the limit still holds.
  auto pause = std::chrono::milliseconds(1);
  while (!status && !outcome.timed_out && request.time_limit) {
    int exit_status = 0;
    const pid_t reaped = ::waitpid(pid, &exit_status, WNOHANG);
    if (reaped == pid) {
      status = exit_status;
    } else if (reaped < 0 && errno != EINTR) {
      break;
    } else {
      outcome.timed_out = time_left() == std::chrono::milliseconds::zero();
      std::this_thread::sleep_for(std::min(pause, time_left()));
      pause = std::min(pause * 2, kExitCheckInterval);
    }
  }
  if (outcome.timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case it left its group
  }
  if (!status)
    status = wait_for_exit(pid);
  // Whatever it wrote before it ended is in the pipes by now.
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].fd >= 0)
      read_available(streams[i].fd, *sinks[i]);
  }
  outcome.exit_status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return outcome;
}

}  // namespace talvane
