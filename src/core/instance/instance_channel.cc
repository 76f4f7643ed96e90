#include "core/instance/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/log/log.h"

namespace talvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAnswer = "ok";
constexpr std::size_t kLongestLine = 64;
// How long the listener waits for a connected peer to say what it wants, and the peer for the
// answer once connected.
constexpr std::chrono::milliseconds kRequestPatience{2000};
constexpr std::chrono::milliseconds kConnectRetry{50};

Result<sockaddr_un> socket_address(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = socket.string();
  if (text.size() >= sizeof(address.sun_path))
    return Error("the path " + text + " is too long for a socket");
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void close_on_exec(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

Result<UniqueFd> local_socket() {
#if defined(SOCK_CLOEXEC)
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (fd.valid())
    close_on_exec(fd.get());
#endif
  if (!fd.valid())
    return Error::from_errno(errno);
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return fd;
}

// The user the process at the other end runs as.
std::optional<uid_t> peer_user(int fd) {
#if defined(SO_PEERCRED)
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    return std::nullopt;
  return credentials.uid;
#else
  uid_t user = 0;
  gid_t group = 0;
  if (::getpeereid(fd, &user, &group) != 0)
    return std::nullopt;
  return user;
#endif
}

Status send_line(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
#if defined(MSG_NOSIGNAL)
  constexpr int kFlags = MSG_NOSIGNAL;
#else
  constexpr int kFlags = 0;  // the socket itself says SO_NOSIGPIPE
#endif
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t put = ::send(fd, line.data() + sent, line.size() - sent, kFlags);
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      return Error::from_errno(errno);
    sent += static_cast<std::size_t>(put);
  }
  return {};
}

// One line, without its line feed, read before `deadline`.
Result<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string line;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero())
      return Error("no answer in time");
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0)
      return Error::from_errno(errno);
    if (ready == 0)
      continue;
    char c = 0;
    const ssize_t got = ::recv(fd, &c, 1, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return Error::from_errno(errno);
    if (got == 0)
      return Error("the connection closed");
    if (c == '\n')
      return line;
    if (line.size() == kLongestLine)
      return Error("the line is too long");
    line += c;
  }
}

}  // namespace

Result<std::unique_ptr<InstanceListener>> InstanceListener::start(
    const std::filesystem::path& socket, std::function<void(InstanceRequest)> on_request) {
  const auto address = socket_address(socket);
  if (!address)
    return address.error();
  auto listening = local_socket();
  if (!listening)
    return std::move(listening).error();
  // A socket file left by an instance that died; the lock says nobody else uses it.
  ::unlink(socket.c_str());
  if (::bind(listening->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
      0) {
    return Error::from_errno(errno).context("cannot listen on " + socket.string());
  }
  // Peers are checked too, but nobody else should even be able to connect.
  if (::chmod(socket.c_str(), 0600) != 0 || ::listen(listening->get(), 4) != 0) {
    const int failure = errno;
    ::unlink(socket.c_str());
    return Error::from_errno(failure).context("cannot listen on " + socket.string());
  }
  int wake[2];
  if (::pipe(wake) != 0) {
    const int failure = errno;
    ::unlink(socket.c_str());
    return Error::from_errno(failure);
  }
  close_on_exec(wake[0]);
  close_on_exec(wake[1]);
  return std::unique_ptr<InstanceListener>(
      new InstanceListener(socket, std::move(listening).value(), UniqueFd(wake[0]),
                           UniqueFd(wake[1]), std::move(on_request)));
}

InstanceListener::InstanceListener(std::filesystem::path socket, UniqueFd listening,
                                   UniqueFd wake_read, UniqueFd wake_write,
                                   std::function<void(InstanceRequest)> on_request)
    : socket_(std::move(socket)),
      listening_(std::move(listening)),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)),
      on_request_(std::move(on_request)),
      thread_([this] { serve(); }) {}

InstanceListener::~InstanceListener() {
  const char stop = 's';
  while (::write(wake_write_.get(), &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::unlink(socket_.c_str());
}

void InstanceListener::serve() {
  while (true) {
    std::array<pollfd, 2> waits{pollfd{listening_.get(), POLLIN, 0},
                                pollfd{wake_read_.get(), POLLIN, 0}};
    if (::poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      logger(kLogApp)->warn("one instance: stopped listening: {}", Error::from_errno(errno));
      return;
    }
    if (waits[1].revents != 0)
      return;
    if ((waits[0].revents & POLLIN) == 0)
      continue;
#if defined(__linux__)
    UniqueFd connection(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
#else
    UniqueFd connection(::accept(listening_.get(), nullptr, nullptr));
    if (connection.valid())
      close_on_exec(connection.get());
#endif
    if (!connection.valid())
      continue;
    answer(connection.get());
  }
}

void InstanceListener::answer(int connection) {
  const auto peer = peer_user(connection);
  if (!peer || *peer != ::getuid()) {
    logger(kLogApp)->warn("one instance: refused a request from another user");
    return;
  }
  const auto line = read_line(connection, Clock::now() + kRequestPatience);
  const auto request = line ? parse_request_line(*line) : std::nullopt;
  if (!request) {
    logger(kLogApp)->warn("one instance: ignored a malformed request");
    return;
  }
  (void)send_line(connection, kAnswer);
  if (*request == InstanceRequest::ShowSettings)
    logger(kLogApp)->info("another start asked for the settings window");
  else
    logger(kLogApp)->info("another start asked to {}", *line);
  on_request_(*request);
}

Status ask_running_instance(const std::filesystem::path& socket, InstanceRequest request,
                            std::chrono::milliseconds patience) {
  const auto address = socket_address(socket);
  if (!address)
    return address.error();
  const auto deadline = Clock::now() + patience;
  UniqueFd connection;
  while (true) {
    auto fd = local_socket();
    if (!fd)
      return std::move(fd).error();
    if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      connection = std::move(fd).value();
      break;
    }
    const int failure = errno;
    if ((failure == ENOENT || failure == ECONNREFUSED || failure == EINTR) &&
        Clock::now() + kConnectRetry < deadline) {
      std::this_thread::sleep_for(kConnectRetry);
      continue;
    }
    return Error::from_errno(failure).context("cannot connect to " + socket.string());
  }
  if (const auto peer = peer_user(connection.get()); !peer || *peer != ::getuid())
    return Error(socket.string() + " belongs to another user");
  if (Status sent = send_line(connection.get(), request_line(request)); !sent.ok())
    return std::move(sent).context("cannot send the request");
  const auto answer =
      read_line(connection.get(), Clock::now() + std::max(patience, kRequestPatience));
  if (!answer)
    return answer.error().context("the running instance did not answer");
  if (*answer != kAnswer)
    return Error("the running instance did not understand the request");
  return {};
}

}  // namespace talvane
