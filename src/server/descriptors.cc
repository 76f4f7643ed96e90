#include "server/descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace talvane::server {
namespace {

std::size_t soft_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return static_cast<std::size_t>(-1);
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

std::size_t raise_open_files_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);  // the old limit stays in force otherwise
  }
  return soft_limit();
}

std::size_t connection_budget(std::size_t wanted) {
  const std::size_t limit = soft_limit();
  // Even a tiny limit leaves a handful of connections, so that the server still answers.
  constexpr std::size_t kFewest = 8;
  if (limit <= kReservedDescriptors + kFewest)
    return std::min(wanted, kFewest);
  return std::min(wanted, limit - kReservedDescriptors);
}

HeldDescriptors::HeldDescriptors(std::size_t count) : count_(count) {
  std::lock_guard lock(mutex_);
  take();
}

HeldDescriptors::~HeldDescriptors() {
  std::lock_guard lock(mutex_);
  let_go();
}

// As many as can be had: under a limit too low for all of them, fewer, and more at the next turn.
void HeldDescriptors::take() {
  while (fds_.size() < count_) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return;
    fds_.push_back(fd);
  }
}

void HeldDescriptors::let_go() {
  for (const int fd : fds_)
    ::close(fd);
  fds_.clear();
}

HeldDescriptors::Spare::Spare(HeldDescriptors& held) : held_(held), lock_(held.mutex_) {
  held_.let_go();
}

HeldDescriptors::Spare::~Spare() {
  held_.take();
}

HeldDescriptors& reload_reserve() {
  // Never destroyed: a recognition may still settle while the process exits.
  static auto* reserve = new HeldDescriptors(kHeldForReload);
  return *reserve;
}

}  // namespace talvane::server
