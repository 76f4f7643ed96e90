// Reads back a multipart/form-data body as the client sent it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::testing {

struct MultipartPart {
  std::string header_block;  // the part's header lines, each ending in CRLF
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};

// The boundary parameter of a "multipart/form-data; boundary=…" content type.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The parts in order, or nothing when the body does not follow the format.
std::optional<std::vector<MultipartPart>> split_multipart(std::string_view content_type,
                                                          std::string_view body);

}  // namespace talvane::testing
