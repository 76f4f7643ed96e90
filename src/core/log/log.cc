#include "core/log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include "platform/paths.h"

namespace talvane {
namespace {

std::mutex g_sink_mutex;
spdlog::sink_ptr g_sink;  // guarded by g_sink_mutex

spdlog::sink_ptr current_sink() {
  std::lock_guard lock(g_sink_mutex);
  if (!g_sink) {
    // Before start-up has installed anything: errors to standard error.
    g_sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
  }
  return g_sink;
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
    made = std::make_shared<spdlog::logger>(name, current_sink());
    spdlog::initialize_logger(made);
  }
  return loggers->emplace(name, std::move(made)).first->second.get();
}

void install_log_sink(spdlog::sink_ptr sink, spdlog::level::level_enum default_level,
                      std::string_view filter) {
  {
    std::lock_guard lock(g_sink_mutex);
    g_sink = sink;
  }
  spdlog::apply_all(
      [&sink](const std::shared_ptr<spdlog::logger>& each) { each->sinks().assign(1, sink); });
  spdlog::set_level(default_level);
  spdlog::cfg::helpers::load_levels(std::string(filter));
}

void init_logging() {
  const auto path = log_file_path();
  std::error_code ignored;
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path(), ignored);

  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
  if (file != nullptr) {
    // The sink owns the stream for the life of the process.
    install_log_sink(
        std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
            file, style_from_environment()),
        spdlog::level::info, filter_from_environment());
    return;
  }
  if (fd >= 0)
    ::close(fd);
  install_log_sink(
      std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(style_from_environment()),
      spdlog::level::err, filter_from_environment());
}

}  // namespace talvane
