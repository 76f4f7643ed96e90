#include "core/net/stream_capability.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace talvane {
namespace {

// The characters of a URL path (RFC 3986): the path is appended to the server's URL, so
// nothing in it may start a query, a fragment, or another line.
bool is_path_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  return std::string_view("-._~!$&'()*+,;=:@/%").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> parse_stream_path(std::string_view body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object())
    return std::nullopt;
  const auto stream = json.find("stream");
  if (stream == json.end() || !stream->is_string())
    return std::nullopt;
  std::string path = stream->get<std::string>();
  if (!path.starts_with('/') || !std::ranges::all_of(path, is_path_char))
    return std::nullopt;
  return path;
}

}  // namespace talvane
