#include "platform/linux/key_events_wtype.h"

#include <chrono>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "platform/linux/chord_key_events.h"

namespace talvane {
namespace {

constexpr std::chrono::milliseconds kWtypeLimit{5000};

// wtype's arguments for the chord: modifiers pressed, the key tapped, modifiers released.
std::vector<std::string> wtype_arguments(PasteChord chord) {
  switch (chord) {
    case PasteChord::CtrlV:
      return {"-M", "ctrl", "-k", "v", "-m", "ctrl"};
    case PasteChord::CtrlShiftV:
      return {"-M", "ctrl", "-M", "shift", "-k", "v", "-m", "shift", "-m", "ctrl"};
    case PasteChord::ShiftInsert:
      return {"-M", "shift", "-k", "Insert", "-m", "shift"};
  }
  return {};
}

bool type_chord(ProgramRunner& programs, PasteChord chord) {
  const auto typed = programs.run({"wtype", wtype_arguments(chord), kWtypeLimit, {}});
  if (!typed) {
    logger(kLogPaste)->warn("{}", typed.error());
    return false;
  }
  if (!typed->succeeded()) {
    logger(kLogPaste)->warn("wtype failed (status {}): {}", typed->exit_status,
                            typed->standard_error);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<KeyEventSource> WtypeKeyEvents::create_source() {
  const PasteChord chord = focused_paste_chord(workspace_);
  return make_chord_key_source(
      [&programs = programs_, chord] { return type_chord(programs, chord); });
}

std::uint16_t WtypeKeyEvents::paste_key_code() {
  return kChordPasteKeyCode;
}

}  // namespace talvane
