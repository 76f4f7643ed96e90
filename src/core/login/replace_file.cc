#include "core/login/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace talvane {

Status replace_file(const std::filesystem::path& file, std::string_view text,
                    std::filesystem::perms mode) {
  std::string temp = file.string();
  temp.append(".XXXXXX");
  const int fd = ::mkstemp(temp.data());
  if (fd < 0)
    return Error::from_errno(errno);
  int failure = 0;
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
    failure = errno;
  std::size_t written = 0;
  while (failure == 0 && written < text.size()) {
    const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0) {
      failure = errno;
      break;
    }
    written += static_cast<std::size_t>(put);
  }
  if (failure == 0 && ::fsync(fd) != 0)
    failure = errno;
  if (::close(fd) != 0 && failure == 0)
    failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), file.c_str()) != 0)
    failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    return Error::from_errno(failure);
  }
  return {};
}

}  // namespace talvane
