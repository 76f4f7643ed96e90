#include "support/http/closing_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace talvane::testing {

ClosingListener::ClosingListener(Hangup hangup) : hangup_(hangup) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0)
    throw std::runtime_error("closing listener: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(socket_, 8) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(socket_);
    throw std::runtime_error("closing listener: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ClosingListener::~ClosingListener() {
  stopping_ = true;
  thread_.join();
  ::close(socket_);
}

std::string ClosingListener::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void ClosingListener::serve() {
  while (!stopping_) {
    pollfd waiting{socket_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0)
      continue;
    const int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
      continue;
    // The whole request, so that the client waits for an answer at the hang-up and an
    // orderly close is not turned into a reset by unread bytes.
    std::array<char, 4096> request{};
    int wait_ms = 2000;
    pollfd readable{connection, POLLIN, 0};
    while (::poll(&readable, 1, wait_ms) > 0 &&
           ::recv(connection, request.data(), request.size(), 0) > 0) {
      wait_ms = 100;
    }
    if (hangup_ == Hangup::kReset) {
      // Closing with a zero linger time sends a reset instead of an orderly end.
      linger abortive{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    ::close(connection);
  }
}

}  // namespace talvane::testing
