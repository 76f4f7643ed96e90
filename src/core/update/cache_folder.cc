#include "core/update/cache_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/base/home.h"
#include "core/log/log.h"

namespace talvane {
namespace {

// A folder only this user can enter: owned by us, not a link, no access for others.
bool is_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return false;
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return false;
  return true;
}

Result<std::filesystem::path> fresh_temporary_folder() {
  std::error_code code;
  std::filesystem::path base = std::filesystem::temp_directory_path(code);
  if (code)
    base = "/tmp";
  std::string pattern = (base / "talvane-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return Error::from_errno(errno).context("create a private cache folder");
  return std::filesystem::path(pattern);
}

}  // namespace

std::optional<std::filesystem::path> cache_dir() {
  const auto home = home_dir();
  if (!home)
    return std::nullopt;
  return *home / "Library/Caches/com.tevrin.talvane";
}

Result<std::filesystem::path> prepare_cache_dir(
    const std::optional<std::filesystem::path>& preferred) {
  if (preferred) {
    std::error_code code;
    if (preferred->has_parent_path())
      std::filesystem::create_directories(preferred->parent_path(), code);
    if (code)
      return Error::from_error_code(code);
    if (::mkdir(preferred->c_str(), 0700) != 0 && errno != EEXIST)
      return Error::from_errno(errno);
    if (is_private_folder(*preferred))
      return *preferred;
    logger(kLogUpdate)
        ->warn("cache folder {} is not this user's alone; using a fresh one", preferred->string());
  }
  return fresh_temporary_folder();
}

Result<UniqueFd> create_private_file(const std::filesystem::path& path, unsigned mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return Error::from_errno(errno).context(fmt::format("replace {}", path.string()));
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
  if (!file.valid())
    return Error::from_errno(errno).context(fmt::format("create {}", path.string()));
  // The creation mode passes through the umask; the file must have exactly this one.
  if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0)
    return Error::from_errno(errno).context(fmt::format("set permissions of {}", path.string()));
  return file;
}

}  // namespace talvane
