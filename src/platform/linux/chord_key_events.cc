#include "platform/linux/chord_key_events.h"

#include <utility>

namespace talvane {
namespace {

constexpr std::uint16_t kMacCommand = 55;

// Posting does nothing: a modifier of the chord, which goes out with the key.
class ChordPart final : public PostableKeyEvent {
 public:
  bool post_to_system() override { return true; }
};

class WholeChord final : public PostableKeyEvent {
 public:
  explicit WholeChord(std::function<bool()> send) : send_(std::move(send)) {}
  bool post_to_system() override { return send_(); }

 private:
  std::function<bool()> send_;
};

class ChordSource final : public KeyEventSource {
 public:
  explicit ChordSource(std::function<bool()> send) : send_(std::move(send)) {}
  std::unique_ptr<PostableKeyEvent> make_event(const SyntheticKey& key) override {
    if (key.key_code == kMacCommand)
      return std::make_unique<ChordPart>();
    if (key.key_code == kChordPasteKeyCode) {
      // The release is part of the press's send.
      if (!key.down)
        return std::make_unique<ChordPart>();
      return std::make_unique<WholeChord>(send_);
    }
    // Our virtual keyboard has no Control of its own down to release.
    return nullptr;
  }

 private:
  std::function<bool()> send_;
};

}  // namespace

PasteChord focused_paste_chord(WaylandWorkspace& workspace) {
  if (const auto window = workspace.focused_window())
    return paste_chord(window->app_id, window->x11_class);
  return PasteChord::CtrlV;
}

std::unique_ptr<KeyEventSource> make_chord_key_source(std::function<bool()> send_chord) {
  return std::make_unique<ChordSource>(std::move(send_chord));
}

}  // namespace talvane
