// A multipart/form-data body read as it arrives, in pieces of any size, holding no more than
// one piece plus a boundary's length; each part's bytes go to the caller as they come.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::server {

// The boundary of a "multipart/form-data; boundary=..." content type; none when the type is
// another one or the boundary is missing, empty or longer than the 70 characters allowed.
std::optional<std::string> form_boundary(std::string_view content_type);

class MultipartReader {
 public:
  // Each returns false to stop the reading (the caller knows why).
  struct Handlers {
    std::function<bool(std::string_view name)> begin_part;
    std::function<bool(std::string_view bytes)> part_bytes;
    std::function<bool()> end_part;
  };
  enum class State { reading, done, stopped, malformed };

  MultipartReader(std::string_view boundary, Handlers handlers);
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;
  // The next bytes of the body. Bytes after the closing boundary are ignored.
  State feed(std::string_view bytes);
  // At the end of the body: done only when the closing boundary was read.
  State finish();

 private:
  enum class Step { preamble, after_boundary, headers, body, epilogue };
  void run();
  // The part's name from its Content-Disposition; none when the head is malformed.
  static std::optional<std::string> part_name(std::string_view head);

  std::string delimiter_;  // CRLF "--" boundary
  Handlers handlers_;
  std::boyer_moore_horspool_searcher<std::string::const_iterator> search_;
  std::string pending_;
  std::size_t preamble_bytes_ = 0;
  Step step_ = Step::preamble;
  State state_ = State::reading;
};

}  // namespace talvane::server
