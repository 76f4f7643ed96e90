// One thread-safe record of what the fakes were asked to do, in order, with the time and the
// thread of each call, so that tests can check sequences across fakes and the waits between.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace talvane::testing {

using Clock = std::chrono::steady_clock;

struct TimelineEntry {
  std::string what;
  Clock::time_point at;
  std::thread::id thread;
};

class Timeline {
 public:
  void record(std::string what);
  void clear();

  std::vector<TimelineEntry> entries() const;
  // The entries' texts; with a prefix, only those that start with it.
  std::vector<std::string> events(std::string_view prefix = "") const;
  // The `occurrence`-th entry (from 1) whose text is `what`, once it is there; waits for it
  // up to `limit`.
  std::optional<TimelineEntry> wait_for(std::string_view what, std::size_t occurrence = 1,
                                        std::chrono::milliseconds limit = kPatience) const;
  // The entry without waiting.
  std::optional<TimelineEntry> find(std::string_view what, std::size_t occurrence = 1) const;

  // Generous: only a hang should ever reach it.
  static constexpr std::chrono::milliseconds kPatience{10000};

 private:
  std::optional<TimelineEntry> find_locked(std::string_view what, std::size_t occurrence) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<TimelineEntry> entries_;
};

// Milliseconds from `from` to `to`, for tolerance checks on recorded timestamps.
long long ms_between(const TimelineEntry& from, const TimelineEntry& to);

}  // namespace talvane::testing
