// Open-file descriptors: the server holds one per connection, so it takes all the process may
// have and leaves a reserve for what it opens besides (the speech model on a reload, the log).
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace talvane::server {

// Descriptors kept free of connections: a recogniser's reload opens the model's files one by
// one, the log file may be reopened on rotation, and the listening socket, its event queue and
// the standard streams are open throughout.
inline constexpr std::size_t kReservedDescriptors = 64;
// Of those, the ones held open for the recognisers' reloads (see HeldDescriptors).
inline constexpr std::size_t kHeldForReload = 16;

// Raises the soft limit on open files to the hard limit (a desktop session often starts
// programs at 1024 while allowing far more) and returns the soft limit in force afterwards.
std::size_t raise_open_files_limit();

// The connections that may be held at once under the current open-files limit, with the
// reserve above kept free; at most `wanted`.
std::size_t connection_budget(std::size_t wanted);

// Descriptors held open (on /dev/null) and let go only while a reload opens the model's files:
// whatever else takes descriptors meets the limit first, so a reload does not.
class HeldDescriptors {
 public:
  explicit HeldDescriptors(std::size_t count);
  ~HeldDescriptors();
  HeldDescriptors(const HeldDescriptors&) = delete;
  HeldDescriptors& operator=(const HeldDescriptors&) = delete;

  // The held descriptors closed until it ends, then taken again; one at a time.
  class Spare {
   public:
    explicit Spare(HeldDescriptors& held);
    ~Spare();
    Spare(const Spare&) = delete;
    Spare& operator=(const Spare&) = delete;

   private:
    HeldDescriptors& held_;
    std::lock_guard<std::mutex> lock_;
  };

 private:
  void take();
  void let_go();
  const std::size_t count_;
  std::mutex mutex_;
  std::vector<int> fds_;  // guarded by mutex_
};

// The process's own, held from its first use on.
HeldDescriptors& reload_reserve();

}  // namespace talvane::server
