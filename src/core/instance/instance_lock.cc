#include "core/instance/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace talvane {

Result<std::optional<InstanceLock>> InstanceLock::take(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid())
    return Error::from_errno(errno).context("cannot open " + file.string());
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR)
      continue;
    if (errno == EWOULDBLOCK)
      return std::optional<InstanceLock>();
    return Error::from_errno(errno).context("cannot lock " + file.string());
  }
  return std::optional<InstanceLock>(InstanceLock(std::move(fd)));
}

}  // namespace talvane
