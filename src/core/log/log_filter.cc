#include "core/log/log_filter.h"

#include <optional>

#include "core/base/text.h"

namespace talvane {
namespace {

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
  const std::string folded = fold_ascii_lower(name);
  const auto level = spdlog::level::from_str(folded);
  if (level == spdlog::level::off && folded != "off")
    return std::nullopt;
  return level;
}

}  // namespace

LogFilter parse_log_filter(std::string_view text, spdlog::level::level_enum default_level) {
  LogFilter filter;
  filter.default_level = default_level;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);

    const auto equals = item.find('=');
    const std::string_view prefix =
        equals == std::string_view::npos ? std::string_view() : trim_blanks(item.substr(0, equals));
    const std::string_view level_text =
        trim_blanks(equals == std::string_view::npos ? item : item.substr(equals + 1));
    if (level_text.empty())
      continue;
    const auto level = level_named(level_text);
    if (!level)
      continue;
    if (prefix.empty()) {
      filter.default_level = *level;
    } else {
      filter.prefixes.emplace_back(std::string(prefix), *level);
    }
  }
  return filter;
}

spdlog::level::level_enum level_for(const LogFilter& filter, std::string_view target) {
  spdlog::level::level_enum level = filter.default_level;
  std::size_t longest = 0;
  bool matched = false;
  for (const auto& [prefix, prefix_level] : filter.prefixes) {
    if (target.starts_with(prefix) && (!matched || prefix.size() >= longest)) {
      level = prefix_level;
      longest = prefix.size();
      matched = true;
    }
  }
  return level;
}

}  // namespace talvane
