#include "core/proc/posix_server_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/local_server/bundled_server.h"
#include "core/net/client.h"
#include "core/proc/unique_fd.h"

extern char** environ;

namespace talvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kConnectLimit{1000};
// What a stopping server gets to finish its answers before it is killed.
constexpr std::chrono::milliseconds kStopGrace{3000};
constexpr std::string_view kListeningLine = "listening ";

UniqueFd close_on_exec(int fd) {
  if (fd >= 0)
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return UniqueFd(fd);
}

// Whether anything accepts a connection on the loopback port.
bool accepts(std::uint16_t port) {
  UniqueFd socket = close_on_exec(::socket(AF_INET, SOCK_STREAM, 0));
  if (!socket.valid())
    return false;
  const int flags = ::fcntl(socket.get(), F_GETFL);
  ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return true;
  if (errno != EINPROGRESS)
    return false;
  pollfd ready{socket.get(), POLLOUT, 0};
  if (::poll(&ready, 1, static_cast<int>(kConnectLimit.count())) != 1)
    return false;
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
  return error == 0;
}

std::string describe_wait_status(int status) {
  if (WIFEXITED(status))
    return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

class PosixServerChild final : public ServerChild {
 public:
  PosixServerChild(pid_t pid, UniqueFd output, UniqueFd input)
      : pid_(pid), output_(std::move(output)), input_(std::move(input)) {}
  ~PosixServerChild() override { stop(); }
  PosixServerChild(const PosixServerChild&) = delete;
  PosixServerChild& operator=(const PosixServerChild&) = delete;

  ChildState wait(std::chrono::milliseconds limit) override {
    if (status_)
      return ChildState::Ended;
    if (output_.valid()) {
      pollfd ready{output_.get(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(limit.count())) > 0)
        read_output();
    } else {
      std::this_thread::sleep_for(limit);
    }
    reap(WNOHANG);
    if (status_)
      return ChildState::Ended;
    return listening_ ? ChildState::Listening : ChildState::Starting;
  }

  std::string ending() const override {
    return status_ ? describe_wait_status(*status_) : "still running";
  }

  void stop() override {
    if (status_)
      return;
    ::kill(pid_, SIGTERM);
    const Clock::time_point deadline = Clock::now() + kStopGrace;
    while (!status_ && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reap(WNOHANG);
    }
    if (!status_) {
      ::kill(pid_, SIGKILL);
      reap(0);
    }
  }

 private:
  void read_output() {
    std::array<char, 4096> buffer;
    const ssize_t got = ::read(output_.get(), buffer.data(), buffer.size());
    if (got <= 0) {
      // Its end: the server has gone, or closed its output; the exit shows in the wait status.
      if (got == 0 || (errno != EINTR && errno != EAGAIN))
        output_.reset();
      return;
    }
    if (listening_)
      return;
    pending_.append(buffer.data(), static_cast<std::size_t>(got));
    for (std::size_t line_end = pending_.find('\n'); line_end != std::string::npos;
         line_end = pending_.find('\n')) {
      if (std::string_view(pending_).substr(0, line_end).starts_with(kListeningLine))
        listening_ = true;
      pending_.erase(0, line_end + 1);
    }
  }

  void reap(int options) {
    int status = 0;
    pid_t done = 0;
    do {
      done = ::waitpid(pid_, &status, options);
    } while (done < 0 && errno == EINTR);
    if (done == pid_ || (done < 0 && errno == ECHILD))
      status_ = done == pid_ ? status : 0;
  }

  pid_t pid_;
  UniqueFd output_;
  // The server's standard input, never written: when this process ends in any way, the server
  // reads its end and stops.
  UniqueFd input_;
  std::string pending_;
  bool listening_ = false;
  std::optional<int> status_;
};

// A pipe whose ends no other program this process starts inherits.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
#if defined(__linux__)
  const int piped = ::pipe2(fds, O_CLOEXEC);
#else
  const int piped = ::pipe(fds);
#endif
  if (piped != 0)
    return Error::from_errno(errno).context("pipe");
  return std::pair{close_on_exec(fds[0]), close_on_exec(fds[1])};
}

// The server's log, appended to; created owner-only in an owner-only folder.
Result<UniqueFd> open_log(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error)
    return Error::from_error_code(error).context("create " + file.parent_path().string());
  ::chmod(file.parent_path().c_str(), S_IRWXU);
  UniqueFd log(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!log.valid())
    return Error::from_errno(errno).context("open " + file.string());
  return log;
}

}  // namespace

PortHolder PosixServerHost::probe(std::uint16_t port) {
  if (!accepts(port))
    return PortHolder::Nobody;
  return health(bundled_server_url(port)).ok() ? PortHolder::OurServer : PortHolder::OtherProgram;
}

Result<std::unique_ptr<ServerChild>> PosixServerHost::start(const BundledServer& server) {
  auto log = open_log(server.log_file);
  if (!log)
    return std::move(log).error();
  auto output = make_pipe();
  if (!output)
    return std::move(output).error();
  auto input = make_pipe();
  if (!input)
    return std::move(input).error();
  UniqueFd& read_end = output->first;
  UniqueFd& write_end = output->second;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input->first.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, log->get(), 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Nothing else of the utility's (the instance lock, the worker's pipes) reaches the server.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  int flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attributes, static_cast<short>(flags));
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGTERM, SIGINT})
    sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  const std::string program = server.program.string();
  const std::string port = std::to_string(server.port);
  const std::string token_file = server.token_file.string();
  const std::string log_file = server.log_file.string();
  std::array<const char*, 9> argv{
      program.c_str(), "--port",         port.c_str(),           "--token-file", token_file.c_str(),
      "--log-file",    log_file.c_str(), "--until-stdin-closes", nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes,
                                    const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0)
    return Error::from_errno(spawned).context("spawn " + program);
  // The child's copy is the only writer left, so its exit shows as the end of the stream; and
  // this process keeps the only writer of the child's input.
  write_end.reset();
  input->first.reset();
  return std::unique_ptr<ServerChild>(
      std::make_unique<PosixServerChild>(pid, std::move(read_end), std::move(input->second)));
}

}  // namespace talvane
