#include "fakes/log_capture.h"

#include <algorithm>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "core/log/log.h"

namespace talvane::testing {

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
  install_log_sink(sink_, spdlog::level::debug, "");
  // Through the registry, because every logger made later resets its sinks' pattern to it.
  spdlog::set_pattern("%n %l %v");
}

LogCapture::~LogCapture() {
  install_log_sink(std::make_shared<spdlog::sinks::null_sink_mt>(), spdlog::level::debug, "");
  spdlog::set_pattern("%+");
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> result = sink_->last_formatted();
  for (auto& line : result) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.pop_back();
  }
  return result;
}

std::vector<std::string> LogCapture::lines(std::string_view prefix) const {
  std::vector<std::string> matching;
  for (auto& line : lines()) {
    if (std::string_view(line).starts_with(prefix))
      matching.push_back(std::move(line));
  }
  return matching;
}

bool LogCapture::contains(std::string_view line) const {
  const auto all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace talvane::testing
