// The log file as a spdlog sink: owner-only, appended to (by this and any other running copy
// of the program) and bounded in size. Past its limit the file becomes "<file>.1", replacing
// the previous one, and a fresh file takes its name, so readers always find the newest
// records at the same path.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/sink.h>

namespace talvane {

// Past this a log file starts afresh, keeping the one before it: the utility's log, and the
// bundled server's.
inline constexpr off_t kLogFileLimit = 4 << 20;

class LogFileSink final : public spdlog::sinks::sink {
 public:
  // Null when the file cannot be opened. `mode` colours records as a terminal would.
  static std::shared_ptr<LogFileSink> open(const std::filesystem::path& path, off_t limit,
                                           spdlog::color_mode mode);
  ~LogFileSink() override;
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  using Writer = spdlog::sinks::ansicolor_sink<spdlog::details::console_nullmutex>;

  LogFileSink(std::filesystem::path path, off_t limit, spdlog::color_mode mode, std::FILE* file);
  void rotate_when_full();
  void write_to(std::FILE* file);

  std::mutex mutex_;
  const std::filesystem::path path_;
  const std::filesystem::path previous_;
  const off_t limit_;
  const spdlog::color_mode mode_;
  std::FILE* file_ = nullptr;                     // guarded by mutex_
  std::unique_ptr<Writer> writer_;                // guarded by mutex_
  std::unique_ptr<spdlog::formatter> formatter_;  // guarded by mutex_; null: spdlog's own
};

// Creates the folder of `file` and its missing ancestors owner-only. A folder that holds
// nothing but the log is made owner-only too when an older version left it open to others;
// a shared folder (macOS's Logs) is left as it is.
void make_log_folder(const std::filesystem::path& file);

}  // namespace talvane
