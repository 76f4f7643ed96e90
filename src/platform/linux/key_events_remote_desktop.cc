#include "platform/linux/key_events_remote_desktop.h"

#include "core/base/text.h"
#include "core/log/log.h"
#include "platform/linux/chord_key_events.h"

namespace talvane {
namespace {

// X11 keysyms.
constexpr int kControlL = 0xffe3;
constexpr int kShiftL = 0xffe1;
constexpr int kInsert = 0xff63;
constexpr int kV = 0x76;

}  // namespace

std::vector<KeysymEvent> chord_keysyms(PasteChord chord) {
  std::vector<int> modifiers;
  int key = kV;
  switch (chord) {
    case PasteChord::CtrlV:
      modifiers = {kControlL};
      break;
    case PasteChord::CtrlShiftV:
      modifiers = {kControlL, kShiftL};
      break;
    case PasteChord::ShiftInsert:
      modifiers = {kShiftL};
      key = kInsert;
      break;
  }
  std::vector<KeysymEvent> events;
  for (const int modifier : modifiers)
    events.push_back({modifier, true});
  events.push_back({key, true});
  events.push_back({key, false});
  for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
    events.push_back({*modifier, false});
  return events;
}

std::unique_ptr<KeyEventSource> RemoteDesktopKeyEvents::create_source() {
  PasteChord chord = focused_paste_chord(workspace_);
  if (!workspace_.knows_focus() && kwin_) {
    if (const auto window = kwin_->active()) {
      chord = paste_chord(window->resource_name, window->resource_class);
      logger(kLogPaste)->info("KWin's focused window: class {} name {}",
                              escaped_quoted(window->resource_class),
                              escaped_quoted(window->resource_name));
    }
  }
  return make_chord_key_source(
      [&portal = *portal_, chord] { return portal.send_keysyms(chord_keysyms(chord)); });
}

std::uint16_t RemoteDesktopKeyEvents::paste_key_code() {
  return kChordPasteKeyCode;
}

}  // namespace talvane
