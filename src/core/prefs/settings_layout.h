// Where the settings window's controls sit and what the fixed ones say. The window's content is
// a fixed 520 by 572 points; frames are designed from its bottom-left corner, as AppKit measures.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace talvane {

inline constexpr int kSettingsWidth = 520;
inline constexpr int kSettingsHeight = 572;

// The twenty-two controls, in the order they are added (which is also their tab order).
enum class SettingsControl : std::uint8_t {
  Intro,
  ServerLabel,
  ServerField,
  TokenLabel,
  TokenField,
  PasteButton,
  ApiLabel,
  ApiPopup,
  ModelLabel,
  ModelField,
  ShortcutLabel,
  ShortcutPopup,
  MicrophoneLabel,
  MicrophonePopup,
  CleanupBox,
  EngineLabel,
  EnginePopup,
  LoginBox,
  ClickBox,
  AccessibilityButton,
  CloseButton,
  Version,
};

struct Frame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const Frame&, const Frame&) = default;
};

struct ControlLayout {
  SettingsControl control;
  Frame frame;            // from the content's bottom-left corner
  std::string_view text;  // empty where the form supplies it (or the control has none)
};

inline constexpr std::array<ControlLayout, 22> kSettingsLayout{{
    {SettingsControl::Intro, {24, 516, 472, 40}, ""},
    {SettingsControl::ServerLabel, {24, 480, 90, 24}, "Server"},
    {SettingsControl::ServerField, {118, 480, 378, 24}, ""},
    {SettingsControl::TokenLabel, {24, 448, 90, 24}, "Token"},
    {SettingsControl::TokenField, {118, 448, 298, 24}, ""},
    {SettingsControl::PasteButton, {424, 448, 72, 24}, "Paste"},
    {SettingsControl::ApiLabel, {24, 408, 90, 28}, "Speaks"},
    {SettingsControl::ApiPopup, {118, 408, 378, 28}, ""},
    {SettingsControl::ModelLabel, {24, 376, 90, 24}, "Model"},
    {SettingsControl::ModelField, {118, 376, 378, 24}, ""},
    {SettingsControl::ShortcutLabel, {24, 336, 90, 28}, "Shortcut"},
    {SettingsControl::ShortcutPopup, {118, 336, 378, 28}, ""},
    {SettingsControl::MicrophoneLabel, {24, 300, 90, 28}, "Microphone"},
    {SettingsControl::MicrophonePopup, {118, 300, 378, 28}, ""},
    {SettingsControl::CleanupBox, {118, 262, 378, 24}, "Attempt autocorrect"},
    {SettingsControl::EngineLabel, {24, 226, 90, 28}, "Engine"},
    {SettingsControl::EnginePopup, {118, 226, 378, 28}, ""},
    {SettingsControl::LoginBox, {118, 190, 378, 24}, "Open at login"},
    {SettingsControl::ClickBox, {118, 158, 378, 24}, "Play click when recording starts/stops"},
    {SettingsControl::AccessibilityButton, {118, 108, 200, 32}, "Accessibility Settings"},
    {SettingsControl::CloseButton, {400, 20, 96, 32}, ""},
    {SettingsControl::Version, {24, 24, 200, 20}, ""},
}};

// Where a failed save is reported: the free band between the Accessibility button and the
// closing button.
inline constexpr Frame kSettingsErrorFrame{24, 60, 472, 44};

// The same rectangle measured from the top-left corner, as Qt and most toolkits place widgets.
constexpr Frame top_left_frame(const Frame& bottom_left) {
  return {bottom_left.x, kSettingsHeight - bottom_left.y - bottom_left.height, bottom_left.width,
          bottom_left.height};
}

constexpr const ControlLayout& layout_of(SettingsControl control) {
  return kSettingsLayout[static_cast<std::size_t>(control)];
}

}  // namespace talvane
