/*
 * Splits a multipart/form-data body that arrives in pieces of any size, passing on part contents
 * as they come instead of holding the whole body. The boundary found by form_boundary sets up the
 * reader; feed then appends each piece to `pending_`, and run moves `step_` through preamble,
 * boundary, part head and body. For each part the handlers are called in the order begin_part,
 * part_bytes as often as needed, end_part, and a false from one of them stops the reading. The
 * caller must call finish after the last piece, since only that tells a complete form from one cut
 * short.
 */
#include "server/multipart_reader.h"

#include <algorithm>

#include "core/base/text.h"

namespace talvane::server {
namespace {

constexpr std::size_t kMaxBoundary = 70;
// What a well-formed form has before its first boundary and in a part's head, with room.
constexpr std::size_t kMaxPreamble = 1024;
constexpr std::size_t kMaxPartHead = 1024;

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // Without this return, substr would throw on npos for text that is empty or all blanks.
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of `name` among "; name=value" parameters, unquoted; quoted-pair escapes are kept
// as they are, which no form field name or boundary the helper sends uses.
std::optional<std::string> parameter(std::string_view parameters, std::string_view name) {
  // The first match wins, and items without "=" are skipped. Only the item's name is folded, so
  // `name` must be given in lower case.
  while (!parameters.empty()) {
    const auto semicolon = parameters.find(';');
    const std::string_view item = trim_blanks(parameters.substr(0, semicolon));
    parameters =
        semicolon == std::string_view::npos ? std::string_view{} : parameters.substr(semicolon + 1);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos ||
        fold_ascii_lower(trim_blanks(item.substr(0, equals))) != name)
      continue;
    std::string_view value = trim_blanks(item.substr(equals + 1));
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

bool is_boundary_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

// Gives "aBc" for `Multipart/Form-Data; boundary="aBc"`: the type is compared without regard to
// case, the boundary keeps its own.
std::optional<std::string> form_boundary(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  if (semicolon == std::string_view::npos ||
      fold_ascii_lower(trim_blanks(content_type.substr(0, semicolon))) != "multipart/form-data")
    return std::nullopt;
  auto boundary = parameter(content_type.substr(semicolon + 1), "boundary");
  // A space may stand inside a boundary but not end it; only a quoted value can get here with one
  // at its end, as parameter trims the rest.
  if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary ||
      boundary->back() == ' ' || !std::all_of(boundary->begin(), boundary->end(), is_boundary_char))
    return std::nullopt;
  return boundary;
}

// `search_` is built over iterators into `delimiter_`, so `delimiter_` has to be initialised first
// and stay unchanged. Boundary "abc" gives a delimiter of 7 bytes, line break and dashes included.
MultipartReader::MultipartReader(std::string_view boundary, Handlers handlers)
    : delimiter_("\r\n--" + std::string(boundary)),
      handlers_(std::move(handlers)),
      search_(delimiter_.cbegin(), delimiter_.cend()),
      // The first boundary may open the body, with no line break before it.
      pending_("\r\n") {}

MultipartReader::State MultipartReader::feed(std::string_view bytes) {
  if (state_ != State::reading)
    return state_;
  // Whatever follows the closing boundary is dropped without being stored.
  if (step_ == Step::epilogue)
    return state_;
  pending_.append(bytes);
  run();
  return state_;
}

MultipartReader::State MultipartReader::finish() {
  // A body that ends before its closing boundary is malformed, even if its last part looked whole.
  if (state_ == State::reading)
    state_ = step_ == Step::epilogue ? State::done : State::malformed;
  return state_;
}

// No value means a malformed head: a line without a colon, or a disposition other than form-data.
// A head that names nothing gives an empty string, and the part is still begun.
std::optional<std::string> MultipartReader::part_name(std::string_view head) {
  std::string name;
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      return std::nullopt;
    if (fold_ascii_lower(line.substr(0, colon)) != "content-disposition")
      continue;
    const std::string_view value = line.substr(colon + 1);
    const auto semicolon = value.find(';');
    if (fold_ascii_lower(trim_blanks(value.substr(0, semicolon))) != "form-data")
      return std::nullopt;
    if (semicolon != std::string_view::npos)
      name = parameter(value.substr(semicolon + 1), "name").value_or("");
  }
  return name;
}

// Goes on until a step lacks bytes or the state changes, so one piece may carry several parts
// through in a single call.
void MultipartReader::run() {
  // Bytes that may be the start of a delimiter stay in `pending_` until the next piece.
  const std::size_t keep = delimiter_.size() - 1;
  auto find_delimiter = [this] {
    const auto found = std::search(pending_.cbegin(), pending_.cend(), search_);
    return found == pending_.cend() ? std::string::npos
                                    : static_cast<std::size_t>(found - pending_.cbegin());
  };
  while (state_ == State::reading) {
    switch (step_) {
      case Step::preamble: {
        const std::size_t at = find_delimiter();
        // With a 7-byte delimiter `keep` is 6, so 10 bytes without a match release 4. The min
        // stops the subtraction from wrapping when fewer than `keep` bytes are pending.
        const std::size_t skipped =
            at != std::string::npos ? at : pending_.size() - std::min(keep, pending_.size());
        // Summed over all pieces, because `pending_` is trimmed between them and its size alone
        // would not show the total.
        preamble_bytes_ += skipped;
        if (preamble_bytes_ > kMaxPreamble) {
          state_ = State::malformed;
          return;
        }
        if (at == std::string::npos) {
          pending_.erase(0, skipped);
          return;
        }
        pending_.erase(0, at + delimiter_.size());
        step_ = Step::after_boundary;
        break;
      }
      case Step::after_boundary:
        // Two bytes decide: dashes close the form, a line break opens a part. Anything else is
        // refused, such as the "d" left over when "--abcd" meets boundary "abc".
        if (pending_.size() < 2)
          return;
        if (pending_.starts_with("--")) {
          step_ = Step::epilogue;
          pending_.clear();
          return;
        }
        if (!pending_.starts_with("\r\n")) {
          state_ = State::malformed;
          return;
        }
        pending_.erase(0, 2);
        step_ = Step::headers;
        break;
      case Step::headers: {
        // A part without headers starts with the blank line itself: an empty head and 2 bytes to
        // skip. Otherwise 4 go, the last header's line break and the blank line.
        std::size_t head_end = 0;
        std::size_t skip = 2;
        if (!pending_.starts_with("\r\n")) {
          head_end = pending_.find("\r\n\r\n");
          skip = 4;
        }
        if (head_end == std::string::npos) {
          // Room for the blank line that may end a head of the largest size.
          if (pending_.size() > kMaxPartHead + 3)
            state_ = State::malformed;
          return;
        }
        // Needed besides the check above, for an oversized head that arrives complete in one
        // piece.
        if (head_end > kMaxPartHead) {
          state_ = State::malformed;
          return;
        }
        const auto name = part_name(std::string_view(pending_).substr(0, head_end));
        pending_.erase(0, head_end + skip);
        if (!name) {
          state_ = State::malformed;
          return;
        }
        if (!handlers_.begin_part(*name)) {
          state_ = State::stopped;
          return;
        }
        step_ = Step::body;
        break;
      }
      case Step::body: {
        const std::size_t at = find_delimiter();
        const std::size_t ready =
            at != std::string::npos ? at : pending_.size() - std::min(keep, pending_.size());
        // The view points into `pending_`, which is erased below, so a handler must copy what it
        // wants to keep. An empty part gets no call here, only begin_part and end_part.
        if (ready > 0 && !handlers_.part_bytes(std::string_view(pending_).substr(0, ready))) {
          state_ = State::stopped;
          return;
        }
        if (at == std::string::npos) {
          pending_.erase(0, ready);
          return;
        }
        // The line break before the boundary goes with the delimiter and never reaches the handler
        // as content.
        pending_.erase(0, at + delimiter_.size());
        if (!handlers_.end_part()) {
          state_ = State::stopped;
          return;
        }
        step_ = Step::after_boundary;
        break;
      }
      case Step::epilogue:
        pending_.clear();
        return;
    }
  }
}

}  // namespace talvane::server
