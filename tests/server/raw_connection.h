// A raw connection to the server under test, for requests that no well-behaved client sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

namespace talvane::server {

class RawConnection {
 public:
  // From 127.0.0.1, or from another loopback address (127.x.y.z in host order) when given.
  explicit RawConnection(int port, std::uint32_t from = 0)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (from != 0) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = htonl(from);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // A safety net for a broken server, not a measurement.
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawConnection() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool connected() const { return connected_; }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // One piece of a chunked body.
  bool send_chunk(const std::string& bytes) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return send(size + bytes + "\r\n");
  }
  // Ends the connection with a reset, as a process that dies does.
  void abort() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
  }
  // Sends nothing more, and still reads.
  void half_close() { ::shutdown(fd_, SHUT_WR); }
  // Nothing has arrived and the server has not closed its end.
  bool open_and_silent() const {
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }
  // The server has closed its end (or reset the connection), with nothing left to read.
  bool closed_by_peer() const {
    char byte = 0;
    const auto got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN);
  }
  // For an answer that takes long to come (a long recording recognised): the safety net above
  // is for a server that says nothing at all.
  void wait_up_to(int seconds) {
    timeval limit{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  // Waits (within the safety net) until something has arrived.
  bool wait_readable() const {
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_PEEK) > 0;
  }
  bool readable() const {
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  // Everything until the server closes.
  std::string receive_all() {
    std::string all;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0)
      all.append(buffer, static_cast<std::size_t>(got));
    return all;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The status of an HTTP answer and its body; status 0 when there is none.
struct RawAnswer {
  int status = 0;
  std::string body;
};

inline RawAnswer parse_answer(const std::string& answer) {
  RawAnswer parsed;
  if (answer.size() < 12 || !answer.starts_with("HTTP/1.1 "))
    return parsed;
  parsed.status = std::stoi(answer.substr(9, 3));
  const auto body = answer.find("\r\n\r\n");
  if (body != std::string::npos)
    parsed.body = answer.substr(body + 4);
  return parsed;
}

// The final answer, after the interim (1xx) ones a client must skip.
inline RawAnswer parse_final_answer(std::string answer) {
  while (answer.starts_with("HTTP/1.1 1") && answer.find("\r\n\r\n") != std::string::npos)
    answer.erase(0, answer.find("\r\n\r\n") + 4);
  return parse_answer(answer);
}

}  // namespace talvane::server
