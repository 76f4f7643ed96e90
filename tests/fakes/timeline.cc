#include "fakes/timeline.h"

#include <utility>

namespace talvane::testing {

void Timeline::record(std::string what) {
  // Notified under the lock, so that a waiter that sees the entry may destroy the timeline.
  std::lock_guard lock(mutex_);
  entries_.push_back({std::move(what), Clock::now(), std::this_thread::get_id()});
  changed_.notify_all();
}

void Timeline::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::vector<TimelineEntry> Timeline::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> Timeline::events(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& entry : entries_) {
    if (std::string_view(entry.what).starts_with(prefix))
      texts.push_back(entry.what);
  }
  return texts;
}

std::optional<TimelineEntry> Timeline::find_locked(std::string_view what,
                                                   std::size_t occurrence) const {
  std::size_t seen = 0;
  for (const auto& entry : entries_) {
    if (entry.what == what && ++seen == occurrence)
      return entry;
  }
  return std::nullopt;
}

std::optional<TimelineEntry> Timeline::find(std::string_view what, std::size_t occurrence) const {
  std::lock_guard lock(mutex_);
  return find_locked(what, occurrence);
}

std::optional<TimelineEntry> Timeline::wait_for(std::string_view what, std::size_t occurrence,
                                                std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  std::optional<TimelineEntry> found;
  changed_.wait_for(lock, limit, [&] {
    found = find_locked(what, occurrence);
    return found.has_value();
  });
  return found;
}

long long ms_between(const TimelineEntry& from, const TimelineEntry& to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to.at - from.at).count();
}

}  // namespace talvane::testing
