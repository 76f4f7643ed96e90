// Connections that ended before a request reached the server (refused, closed without one,
// too slow to send one) are counted by reason and summarised in one log line, at most once a
// second, so that a flood of them cannot grow the log by a line each.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace talvane::server {

class ConnectionTally {
 public:
  void add(const std::string& reason);
  bool empty() const { return total_ == 0; }
  // "3 connections ended without a request: 2 closed without a request, 1 refused (...)",
  // the most frequent reason first; none when nothing was counted. Starts a new count.
  std::optional<std::string> take_summary();

 private:
  std::map<std::string, std::size_t> counts_;
  std::size_t total_ = 0;
};

}  // namespace talvane::server
