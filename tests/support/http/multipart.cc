#include "support/http/multipart.h"

#include "core/base/text.h"

namespace talvane::testing {
namespace {

// The value of `key="…"` in a Content-Disposition line.
std::optional<std::string> quoted_parameter(std::string_view line, std::string_view key) {
  std::string needle = "; " + std::string(key) + "=\"";
  auto start = line.find(needle);
  if (start == std::string_view::npos)
    return std::nullopt;
  start += needle.size();
  auto end = line.find('"', start);
  if (end == std::string_view::npos)
    return std::nullopt;
  return std::string(line.substr(start, end - start));
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  if (!fold_ascii_lower(content_type).starts_with("multipart/form-data"))
    return std::nullopt;
  auto at = content_type.find("boundary=");
  if (at == std::string_view::npos)
    return std::nullopt;
  std::string_view boundary = content_type.substr(at + 9);
  boundary = boundary.substr(0, boundary.find(';'));
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  if (boundary.empty())
    return std::nullopt;
  return std::string(boundary);
}

std::optional<std::vector<MultipartPart>> split_multipart(std::string_view content_type,
                                                          std::string_view body) {
  auto boundary = multipart_boundary(content_type);
  if (!boundary)
    return std::nullopt;
  const std::string opening = "--" + *boundary + "\r\n";
  const std::string delimiter = "\r\n--" + *boundary;
  if (!body.starts_with(opening))
    return std::nullopt;
  std::vector<MultipartPart> parts;
  std::size_t pos = opening.size();
  while (true) {
    auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos)
      return std::nullopt;
    MultipartPart part;
    part.header_block = std::string(body.substr(pos, head_end + 2 - pos));
    auto data_end = body.find(delimiter, head_end + 4);
    if (data_end == std::string_view::npos)
      return std::nullopt;
    part.data = std::string(body.substr(head_end + 4, data_end - head_end - 4));
    std::string_view block = part.header_block;
    while (!block.empty()) {
      auto eol = block.find("\r\n");
      std::string_view line = block.substr(0, eol);
      block.remove_prefix(eol + 2);
      std::string lowered = fold_ascii_lower(line);
      if (lowered.starts_with("content-disposition:")) {
        part.name = quoted_parameter(line, "name").value_or("");
        part.filename = quoted_parameter(line, "filename");
      } else if (lowered.starts_with("content-type:")) {
        std::string_view value = line.substr(13);
        while (value.starts_with(' '))
          value.remove_prefix(1);
        part.content_type = std::string(value);
      }
    }
    parts.push_back(std::move(part));
    pos = data_end + delimiter.size();
    if (body.substr(pos) == "--\r\n")
      return parts;
    if (!body.substr(pos).starts_with("\r\n"))
      return std::nullopt;
    pos += 2;
  }
}

}  // namespace talvane::testing
