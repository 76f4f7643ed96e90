#include "core/update/remote.h"

#include <charconv>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"

namespace talvane {
namespace {

using nlohmann::json;

struct DuplicateKey : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// nlohmann keeps the last of two equal keys without a word; the feed must not be read one way
// here and another way by whoever checks it.
json parse_rejecting_duplicates(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  const json::parser_callback_t callback = [&open_objects](int, json::parse_event_t event,
                                                           json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty())
          open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          throw DuplicateKey(
              fmt::format("duplicate key {}", escaped_quoted(parsed.get<std::string>())));
        break;
      default:
        break;
    }
    return true;
  };
  return json::parse(text.begin(), text.end(), callback);
}

// A missing or null value is absent; any other value must be a string.
Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null())
    return std::optional<std::string>();
  if (!found->is_string())
    return Error(fmt::format("\"{}\" must be a string or null, not {}", key, found->type_name()));
  return std::optional<std::string>(found->get<std::string>());
}

std::uint64_t run_value(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size())
    return 0;
  return value;
}

}  // namespace

Result<Remote> parse_remote(std::string_view text) {
  json document;
  try {
    document = parse_rejecting_duplicates(text);
  } catch (const DuplicateKey& duplicate) {
    return Error(duplicate.what());
  } catch (const json::exception& failure) {
    return Error(failure.what());
  }
  if (!document.is_object())
    return Error(fmt::format("the feed must be an object, not {}", document.type_name()));
  const auto version = document.find("version");
  if (version == document.end())
    return Error("missing field \"version\"");
  if (!version->is_string())
    return Error(fmt::format("\"version\" must be a string, not {}", version->type_name()));
  Remote remote;
  remote.version = version->get<std::string>();
  auto dmg = optional_string(document, "dmg");
  if (!dmg)
    return std::move(dmg).error();
  remote.dmg = std::move(*dmg);
  auto sha256 = optional_string(document, "sha256");
  if (!sha256)
    return std::move(sha256).error();
  remote.sha256 = std::move(*sha256);
  return remote;
}

VersionTriple parse_ver(std::string_view text) {
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t found = 0;
  std::size_t pos = 0;
  while (found < 3 && pos < text.size()) {
    if (text[pos] < '0' || text[pos] > '9') {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
      ++pos;
    parts[found++] = run_value(text.substr(start, pos - start));
  }
  return {parts[0], parts[1], parts[2]};
}

bool is_newer(std::string_view feed_version, std::string_view app_version) {
  return parse_ver(feed_version) > parse_ver(app_version);
}

}  // namespace talvane
