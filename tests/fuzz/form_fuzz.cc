// The multipart reader against any bytes: it never crashes or runs away, and reading a body in
// pieces, cut where the input says, finds the same parts and bytes as reading it whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/multipart_reader.h"

namespace {

using talvane::server::MultipartReader;

// What the reader saw, as one text, and how it ended.
std::string read_form(std::string_view body, std::size_t cut) {
  std::string seen;
  std::string bytes;
  MultipartReader reader("b0undary", {[&](std::string_view name) {
                                        seen += "[" + std::string(name) + "]";
                                        return true;
                                      },
                                      [&](std::string_view piece) {
                                        bytes.append(piece);
                                        return true;
                                      },
                                      [&] {
                                        seen += bytes + "|";
                                        bytes.clear();
                                        return true;
                                      }});
  auto state = reader.feed(body.substr(0, cut));
  if (state == MultipartReader::State::reading)
    state = reader.feed(body.substr(cut));
  if (state == MultipartReader::State::reading)
    state = reader.finish();
  return seen + bytes + "#" + std::to_string(static_cast<int>(state));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)talvane::server::form_boundary(body.substr(0, body.find('\n')));
  const std::size_t cut = size == 0 ? 0 : (data[size - 1] * size / 256);
  if (read_form(body, cut) != read_form(body, size))
    __builtin_trap();
  return 0;
}
