// Captures the log lines written while it lives, as "level target: message".
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/log/log.h"

namespace talvane::testing {

class LogLines {
 public:
  LogLines() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    // A logger made later would impose its own pattern on the sink, so make them first.
    logger(kLogAudio);
    logger(kLogSound);
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%l %n: %v", spdlog::pattern_time_type::local, std::string()));
    install_log_sink(sink_, spdlog::level::debug, "");
  }

  std::vector<std::string> lines() const { return sink_->last_formatted(); }

  // Waits (generously) for a line written by another thread.
  bool wait_for(const std::string& line) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& each : lines()) {
        if (each == line)
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace talvane::testing
