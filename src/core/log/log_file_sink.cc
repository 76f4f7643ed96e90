#include "core/log/log_file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <spdlog/pattern_formatter.h>

namespace talvane {
namespace {

std::filesystem::path previous_of(const std::filesystem::path& path) {
  return path.string() + ".1";
}

// Opens for appending, creating it owner-only; an existing file open to others is closed to
// them, since the log holds the start of every transcript.
std::FILE* open_for_appending(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0)
    return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
    (void)::fchmod(fd, 0600);
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr)
    ::close(fd);
  return file;
}

bool holds_only_the_log(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::error_code error;
  for (std::filesystem::directory_iterator each(folder, error), end; !error && each != end;
       each.increment(error)) {
    const auto name = each->path().filename();
    if (name != file.filename() && name != previous_of(file).filename())
      return false;
  }
  return !error;
}

}  // namespace

void make_log_folder(const std::filesystem::path& file) {
  const auto folder = file.parent_path();
  if (folder.empty())
    return;
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    (void)::mkdir(partial.c_str(), 0700);  // an existing folder is no failure
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0 &&
      info.st_uid == ::geteuid() && holds_only_the_log(folder, file)) {
    (void)::chmod(folder.c_str(), 0700);
  }
}

std::shared_ptr<LogFileSink> LogFileSink::open(const std::filesystem::path& path, off_t limit,
                                               spdlog::color_mode mode) {
  std::FILE* file = open_for_appending(path);
  if (file == nullptr)
    return nullptr;
  return std::shared_ptr<LogFileSink>(new LogFileSink(path, limit, mode, file));
}

LogFileSink::LogFileSink(std::filesystem::path path, off_t limit, spdlog::color_mode mode,
                         std::FILE* file)
    : path_(std::move(path)), previous_(previous_of(path_)), limit_(limit), mode_(mode) {
  write_to(file);
}

LogFileSink::~LogFileSink() {
  writer_.reset();
  if (file_ != nullptr)
    std::fclose(file_);
}

void LogFileSink::write_to(std::FILE* file) {
  if (writer_)
    writer_->flush();
  auto writer = std::make_unique<Writer>(file, mode_);
  if (formatter_)
    writer->set_formatter(formatter_->clone());
  writer_ = std::move(writer);
  if (file_ != nullptr)
    std::fclose(file_);
  file_ = file;
}

void LogFileSink::log(const spdlog::details::log_msg& msg) {
  std::lock_guard lock(mutex_);
  writer_->log(msg);  // one record, flushed
  rotate_when_full();
}

void LogFileSink::flush() {
  std::lock_guard lock(mutex_);
  writer_->flush();
}

void LogFileSink::set_pattern(const std::string& pattern) {
  set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void LogFileSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  std::lock_guard lock(mutex_);
  writer_->set_formatter(formatter->clone());
  formatter_ = std::move(formatter);
}

void LogFileSink::rotate_when_full() {
  struct stat mine {};
  if (::fstat(::fileno(file_), &mine) != 0 || mine.st_size < limit_)
    return;
  // Another running copy may have moved the file on already: then only follow it.
  struct stat named {};
  const bool still_named = ::stat(path_.c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
                           named.st_ino == mine.st_ino;
  if (still_named && ::rename(path_.c_str(), previous_.c_str()) != 0)
    return;  // cannot move it: keep writing, and try again after the next record
  if (std::FILE* fresh = open_for_appending(path_); fresh != nullptr)
    write_to(fresh);
}

}  // namespace talvane
