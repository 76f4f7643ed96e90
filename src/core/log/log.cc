#include "core/log/log.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include "core/log/log_file_sink.h"
#include "core/log/log_filter.h"
#include "platform/paths.h"

namespace talvane {
namespace {

std::mutex g_sink_mutex;
spdlog::sink_ptr g_sink;  // guarded by g_sink_mutex
LogFilter g_filter;       // guarded by g_sink_mutex

struct SinkAndFilter {
  spdlog::sink_ptr sink;
  LogFilter filter;
};

SinkAndFilter current_sink() {
  std::lock_guard lock(g_sink_mutex);
  if (!g_sink) {
    // Before start-up has installed anything: to standard error.
    g_sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
  }
  return {g_sink, g_filter};
}

spdlog::color_mode style_from_environment() {
  const char* style = std::getenv(kLogStyleVariable);
  const std::string value = style != nullptr ? style : "";
  if (value == "always")
    return spdlog::color_mode::always;
  if (value == "never")
    return spdlog::color_mode::never;
  return spdlog::color_mode::automatic;
}

std::string filter_from_environment() {
  const char* filter = std::getenv(kLogFilterVariable);
  return filter != nullptr ? filter : "";
}

}  // namespace

spdlog::logger* logger(std::string_view target) {
  static std::mutex creation_mutex;
  // Never freed: see the header.
  static auto* const loggers =
      new std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>>;
  std::lock_guard lock(creation_mutex);
  if (const auto found = loggers->find(target); found != loggers->end())
    return found->second.get();
  const std::string name(target);
  auto made = spdlog::get(name);
  if (!made) {
    const auto [sink, filter] = current_sink();
    made = std::make_shared<spdlog::logger>(name, sink);
    spdlog::initialize_logger(made);
    made->set_level(level_for(filter, name));
  }
  return loggers->emplace(name, std::move(made)).first->second.get();
}

void install_log_sink(spdlog::sink_ptr sink, spdlog::level::level_enum default_level,
                      std::string_view filter) {
  const LogFilter parsed = parse_log_filter(filter, default_level);
  {
    std::lock_guard lock(g_sink_mutex);
    g_sink = sink;
    g_filter = parsed;
  }
  spdlog::set_level(parsed.default_level);
  spdlog::apply_all([&sink, &parsed](const std::shared_ptr<spdlog::logger>& each) {
    each->sinks().assign(1, sink);
    each->set_level(level_for(parsed, each->name()));
  });
}

void init_logging() {
  const auto path = log_file_path();
  make_log_folder(path);
  if (auto file = LogFileSink::open(path, kLogFileLimit, style_from_environment())) {
    install_log_sink(std::move(file), spdlog::level::info, filter_from_environment());
    return;
  }
  install_log_sink(
      std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(style_from_environment()),
      spdlog::level::err, filter_from_environment());
}

}  // namespace talvane
