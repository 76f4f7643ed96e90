#include "platform/linux/key_events_wtype.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/log/log.h"
#include "platform/linux/terminal_classes.h"

namespace talvane {
namespace {

// The macOS keys the paste sequence uses.
constexpr std::uint16_t kMacV = 9;
constexpr std::uint16_t kMacCommand = 55;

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

// Posting does nothing: a modifier of the chord, which goes out with the key.
class ChordPart final : public PostableKeyEvent {
 public:
  bool post_to_system() override { return true; }
};

class WtypeChord final : public PostableKeyEvent {
 public:
  WtypeChord(ProgramRunner& programs, PasteChord chord) : programs_(programs), chord_(chord) {}
  bool post_to_system() override {
    const auto typed = programs_.run({"wtype", wtype_arguments(chord_), kWtypeLimit, {}});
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

 private:
  ProgramRunner& programs_;
  PasteChord chord_;
};

class WtypeSource final : public KeyEventSource {
 public:
  WtypeSource(ProgramRunner& programs, PasteChord chord) : programs_(programs), chord_(chord) {}
  std::unique_ptr<PostableKeyEvent> make_event(const SyntheticKey& key) override {
    if (key.key_code == kMacCommand)
      return std::make_unique<ChordPart>();
    if (key.key_code == kMacV) {
      // The release is part of the press's run.
      if (!key.down)
        return std::make_unique<ChordPart>();
      return std::make_unique<WtypeChord>(programs_, chord_);
    }
    // Our virtual keyboard has no Control of its own down to release.
    return nullptr;
  }

 private:
  ProgramRunner& programs_;
  PasteChord chord_;
};

}  // namespace

std::unique_ptr<KeyEventSource> WtypeKeyEvents::create_source() {
  PasteChord chord = PasteChord::CtrlV;
  if (const auto window = workspace_.focused_window())
    chord = paste_chord(window->app_id, window->x11_class);
  return std::make_unique<WtypeSource>(programs_, chord);
}

std::uint16_t WtypeKeyEvents::paste_key_code() {
  return kMacV;
}

}  // namespace talvane
