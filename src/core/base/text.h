// Text helpers shared by every subsystem. User and file text is UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvane {

// True for the code points of Unicode's White_Space property.
bool is_unicode_space(char32_t code_point);

// Removes Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

// True when the text holds nothing but Unicode white space (or nothing at all).
bool is_blank(std::string_view text);

// Folds A–Z to a–z; every other byte stays as it is.
std::string fold_ascii_lower(std::string_view text);

// The quoted, escaped form used in log lines and messages: double quotes around the
// text, a backslash before each double quote and backslash, control characters as
// escapes (\n, \t, \r, \0, \u{1b}). Bytes that are not UTF-8 appear as \x{ff}.
std::string escaped_quoted(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The first `count` Unicode scalar values of valid UTF-8 text, or all of it.
std::string_view first_scalars(std::string_view text, std::size_t count);

// Decodes one UTF-8 sequence at `pos`; on success advances `pos` past it.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

}  // namespace talvane
