#include "core/base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace talvane {

Status write_all(int file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(file, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR)
        continue;
      return Error::from_errno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

Status replace_file(const std::filesystem::path& file, std::string_view text,
                    std::filesystem::perms mode, const std::function<Status()>& before_rename) {
  // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on `"." + string`.
  std::string temp_name(".");
  temp_name.append(file.filename().string()).append(".XXXXXX");
  std::string temp =
      file.parent_path().empty() ? temp_name : (file.parent_path() / temp_name).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0)
    return Error::from_errno(errno);
  Status status;
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
    status = Error::from_errno(errno);
  if (status.ok())
    status = write_all(fd, text);
  if (status.ok() && ::fsync(fd) != 0)
    status = Error::from_errno(errno);
  if (::close(fd) != 0 && status.ok())
    status = Error::from_errno(errno);
  if (status.ok() && before_rename)
    status = before_rename();
  if (status.ok() && ::rename(temp.c_str(), file.c_str()) != 0)
    status = Error::from_errno(errno);
  if (!status.ok())
    ::unlink(temp.c_str());
  return status;
}

}  // namespace talvane
