#include "server/connection_tally.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace talvane::server {

void ConnectionTally::add(const std::string& reason) {
  ++counts_[reason];
  ++total_;
}

std::optional<std::string> ConnectionTally::take_summary() {
  if (total_ == 0)
    return std::nullopt;
  std::vector<std::pair<std::string, std::size_t>> reasons(counts_.begin(), counts_.end());
  std::stable_sort(reasons.begin(), reasons.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string line =
      fmt::format("{} connection{} ended without a request:", total_, total_ == 1 ? "" : "s");
  for (std::size_t i = 0; i < reasons.size(); ++i)
    line += fmt::format("{} {} {}", i == 0 ? "" : ",", reasons[i].second, reasons[i].first);
  counts_.clear();
  total_ = 0;
  return line;
}

}  // namespace talvane::server
