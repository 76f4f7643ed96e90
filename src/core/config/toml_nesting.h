// How deeply a TOML reader nests while reading a text, found without parsing it. The reader
// recurses once per dotted-key segment, array and inline table, so a hostile file of a few
// kilobytes would otherwise overflow a thread's stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace talvane {

// An upper bound on the nesting of any one statement of `text`: each "." outside strings and
// comments counts one level until the next "," or line end, and each open "[" or "{" counts
// one level and keeps the dots before it. Dots in numbers and dates count too, at most one
// per value. Text the reader would reject may be measured loosely past the point of error.
std::size_t toml_nesting_bound(std::string_view text);

}  // namespace talvane
