// The lock that makes one process the running instance of the utility.
#pragma once

#include <filesystem>
#include <optional>

#include "core/base/error.h"
#include "core/proc/unique_fd.h"

namespace talvane {

// Held while the object lives, and by the kernel no longer than the process: a crash never
// leaves a stale lock. Programs this process starts do not inherit it.
class InstanceLock {
 public:
  // Takes the lock on `file`, created owner-only when missing. None when another process holds
  // it; fails with the reason when the file cannot be opened or locked.
  static Result<std::optional<InstanceLock>> take(const std::filesystem::path& file);

 private:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace talvane
