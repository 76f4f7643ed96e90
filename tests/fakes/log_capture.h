// Captures every log line of every target for the life of the object, as
// "<target> <level> <text>", e.g. "talvane_helper::macos info recording start".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

namespace talvane::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // The lines that start with `prefix`.
  std::vector<std::string> lines(std::string_view prefix) const;
  bool contains(std::string_view line) const;

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace talvane::testing
