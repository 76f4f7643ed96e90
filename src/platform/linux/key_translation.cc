#include "platform/linux/key_translation.h"

#include <array>
#include <utility>

#include "core/hotkey/hotkey.h"

// Keysym constants only: these headers define macros, no Xlib types.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace talvane {
namespace {

// macOS flags that no hotkey uses but that keep the events faithful.
constexpr std::uint64_t kCapsLockFlag = 0x10000;
// XF86XK_Fn: the header spells it with a helper macro that it undefines again.
constexpr std::uint32_t kKeysymFn = 0x10081000 + 0x1D0;

struct ModifierInfo {
  std::uint16_t key_code;
  std::uint64_t flags;  // device bit | family flag
};

constexpr std::uint64_t side_flags(Hotkey key) {
  return info(key).own_bit | info(key).family_flag;
}

constexpr ModifierInfo modifier_info(ModifierKey key) {
  switch (key) {
    case ModifierKey::LeftControl:
      return {59, side_flags(Hotkey::LeftControl)};
    case ModifierKey::RightControl:
      return {62, side_flags(Hotkey::RightControl)};
    case ModifierKey::LeftAlt:
      return {58, side_flags(Hotkey::LeftOption)};
    case ModifierKey::RightAlt:
      return {61, side_flags(Hotkey::RightOption)};
    case ModifierKey::LeftSuper:
      return {55, side_flags(Hotkey::LeftCommand)};
    case ModifierKey::RightSuper:
      return {54, side_flags(Hotkey::RightCommand)};
    case ModifierKey::LeftShift:
      return {56, side_flags(Hotkey::LeftShift)};
    case ModifierKey::RightShift:
      return {60, side_flags(Hotkey::RightShift)};
    case ModifierKey::CapsLock:
      return {57, kCapsLockFlag};
    case ModifierKey::Fn:
      return {63, info(Hotkey::Fn).family_flag};
  }
  return {kUnknownKeyCode, 0};
}

constexpr ModifierKey kAllModifiers[] = {
    ModifierKey::LeftControl, ModifierKey::RightControl, ModifierKey::LeftAlt,
    ModifierKey::RightAlt,    ModifierKey::LeftSuper,    ModifierKey::RightSuper,
    ModifierKey::LeftShift,   ModifierKey::RightShift,   ModifierKey::CapsLock,
    ModifierKey::Fn,
};

// X keysym → macOS virtual key code (ANSI layout), for the keys a keyboard usually has.
constexpr std::pair<std::uint32_t, std::uint16_t> kKeyCodes[] = {
    {XK_a, 0},
    {XK_s, 1},
    {XK_d, 2},
    {XK_f, 3},
    {XK_h, 4},
    {XK_g, 5},
    {XK_z, 6},
    {XK_x, 7},
    {XK_c, 8},
    {XK_v, 9},
    {XK_b, 11},
    {XK_q, 12},
    {XK_w, 13},
    {XK_e, 14},
    {XK_r, 15},
    {XK_y, 16},
    {XK_t, 17},
    {XK_1, 18},
    {XK_2, 19},
    {XK_3, 20},
    {XK_4, 21},
    {XK_6, 22},
    {XK_5, 23},
    {XK_equal, 24},
    {XK_9, 25},
    {XK_7, 26},
    {XK_minus, 27},
    {XK_8, 28},
    {XK_0, 29},
    {XK_bracketright, 30},
    {XK_o, 31},
    {XK_u, 32},
    {XK_bracketleft, 33},
    {XK_i, 34},
    {XK_p, 35},
    {XK_Return, 36},
    {XK_l, 37},
    {XK_j, 38},
    {XK_apostrophe, 39},
    {XK_k, 40},
    {XK_semicolon, 41},
    {XK_backslash, 42},
    {XK_comma, 43},
    {XK_slash, 44},
    {XK_n, 45},
    {XK_m, 46},
    {XK_period, 47},
    {XK_Tab, 48},
    {XK_space, 49},
    {XK_grave, 50},
    {XK_BackSpace, 51},
    {XK_Escape, 53},
    {XK_KP_Decimal, 65},
    {XK_KP_Multiply, 67},
    {XK_KP_Add, 69},
    {XK_Num_Lock, 71},
    {XF86XK_AudioRaiseVolume, 72},
    {XF86XK_AudioLowerVolume, 73},
    {XF86XK_AudioMute, 74},
    {XK_KP_Divide, 75},
    {XK_KP_Enter, 76},
    {XK_KP_Subtract, 78},
    {XK_KP_Equal, 81},
    {XK_KP_0, 82},
    {XK_KP_1, 83},
    {XK_KP_2, 84},
    {XK_KP_3, 85},
    {XK_KP_4, 86},
    {XK_KP_5, 87},
    {XK_KP_6, 88},
    {XK_KP_7, 89},
    {XK_KP_8, 91},
    {XK_KP_9, 92},
    {XK_F5, 96},
    {XK_F6, 97},
    {XK_F7, 98},
    {XK_F3, 99},
    {XK_F8, 100},
    {XK_F9, 101},
    {XK_F11, 103},
    {XK_F13, 105},
    {XK_F16, 106},
    {XK_F14, 107},
    {XK_F10, 109},
    {XK_F12, 111},
    {XK_F15, 113},
    {XK_Insert, 114},
    {XK_Home, 115},
    {XK_Page_Up, 116},
    {XK_Delete, 117},
    {XK_F4, 118},
    {XK_End, 119},
    {XK_F2, 120},
    {XK_Page_Down, 121},
    {XK_F1, 122},
    {XK_Left, 123},
    {XK_Right, 124},
    {XK_Down, 125},
    {XK_Up, 126},
};

// Upper-case letters come from Shift or Caps Lock at other levels: same physical key.
constexpr std::uint32_t lower_letter(std::uint32_t keysym) {
  return keysym >= XK_A && keysym <= XK_Z ? keysym - XK_A + XK_a : keysym;
}

}  // namespace

std::optional<ModifierKey> modifier_for_keysym(std::uint32_t keysym) {
  switch (keysym) {
    case XK_Control_L:
      return ModifierKey::LeftControl;
    case XK_Control_R:
      return ModifierKey::RightControl;
    case XK_Alt_L:
    case XK_Meta_L:
      return ModifierKey::LeftAlt;
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:
      return ModifierKey::RightAlt;  // AltGr sits on the right
    case XK_Super_L:
    case XK_Hyper_L:
      return ModifierKey::LeftSuper;
    case XK_Super_R:
    case XK_Hyper_R:
      return ModifierKey::RightSuper;
    case XK_Shift_L:
      return ModifierKey::LeftShift;
    case XK_Shift_R:
      return ModifierKey::RightShift;
    case XK_Caps_Lock:
      return ModifierKey::CapsLock;
    case kKeysymFn:
      return ModifierKey::Fn;
    default:
      return std::nullopt;
  }
}

std::uint16_t mac_key_code(std::uint32_t keysym) {
  if (auto modifier = modifier_for_keysym(keysym))
    return modifier_info(*modifier).key_code;
  const std::uint32_t key = lower_letter(keysym);
  for (const auto& [sym, code] : kKeyCodes) {
    if (sym == key)
      return code;
  }
  return kUnknownKeyCode;
}

std::uint64_t mac_modifier_flags(ModifierSet down) {
  std::uint64_t flags = 0;
  for (ModifierKey key : kAllModifiers) {
    if (down.has(key))
      flags |= modifier_info(key).flags;
  }
  return flags;
}

TranslatedKey translate_key(std::uint32_t keysym, bool press, bool repeat, ModifierSet down) {
  if (auto modifier = modifier_for_keysym(keysym)) {
    const ModifierSet after = down.with(*modifier, press);
    if (after == down)
      return {std::nullopt, down};  // a repeat, or a release seen twice
    return {KeyboardEvent{kEventFlagsChanged, modifier_info(*modifier).key_code,
                          mac_modifier_flags(after), false},
            after};
  }
  if (!press)
    return {std::nullopt, down};
  return {KeyboardEvent{kEventKeyDown, mac_key_code(keysym), mac_modifier_flags(down), repeat},
          down};
}

}  // namespace talvane
