#include "server/descriptors.h"

#include <sys/resource.h>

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

}  // namespace talvane::server
