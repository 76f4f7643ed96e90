// The paste key chosen from keyboard layouts as the system describes them: what each key code
// types with Command held.
#include "core/shell/paste_key_code.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace talvane {
namespace {

// One character per key code from 0; "_" types nothing.
LayoutTable row(std::string_view typed) {
  LayoutTable table;
  for (std::size_t code = 0; code < typed.size(); ++code) {
    if (typed[code] != '_')
      table.push_back({static_cast<std::uint16_t>(code), std::string(1, typed[code])});
  }
  return table;
}

// Key codes 0 to 47 of the ANSI keyboard.
const LayoutTable kQwerty = row("asdfhgzxcv_bqweryt123465=97-80]ou[ip_lj'k;\\,/nm.");
const LayoutTable kDvorak = row("aoeudi;qjk_x',.pfy123465]97[80=rg/cl_nh-ts\\wzbmv");
const LayoutTable kAzerty = row("qsdfhgwxcv_bazeryt");
// Cyrillic letters only: no key types "v".
const LayoutTable kRussian = {{0, "ф"}, {8, "с"}, {9, "м"}, {11, "и"}, {47, "ю"}};

TEST(PasteKeyCode, TheKeyThatTypesVInTheFirstLayoutThatHasOne) {
  struct Case {
    const char* name;
    std::vector<LayoutTable> layouts;  // the current layout, then the ASCII-capable one
    std::uint16_t want;
  };
  const Case cases[] = {
      {"QWERTY", {kQwerty}, 9},
      {"Dvorak: V sits where QWERTY has the full stop", {kDvorak, kQwerty}, 47},
      {"AZERTY keeps V in place", {kAzerty}, 9},
      {"no V in the current layout: the ASCII-capable one decides", {kRussian, kDvorak}, 47},
      {"no V in the current layout, QWERTY as the ASCII-capable one", {kRussian, kQwerty}, 9},
      {"no V anywhere", {kRussian}, 9},
      {"no layout could be read", {}, 9},
      {"an empty current layout", {LayoutTable{}, kDvorak}, 47},
      {"capital V counts", {{{3, "x"}, {40, "V"}}}, 40},
      {"text that only starts with v does not", {{{5, "vv"}, {6, "\xe1\xb9\xbd"}}, kDvorak}, 47},
      {"two keys type v: the V position wins", {{{47, "v"}, {9, "v"}}}, 9},
      {"two keys type v, neither in the V position: the lower code", {{{50, "v"}, {45, "v"}}}, 45},
  };
  for (const Case& c : cases)
    EXPECT_EQ(paste_key_code(c.layouts), c.want) << c.name;
}

}  // namespace
}  // namespace talvane
