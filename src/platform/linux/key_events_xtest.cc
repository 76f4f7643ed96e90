#include "platform/linux/key_events_xtest.h"

#include <memory>
#include <utility>
#include <vector>

#include "core/dictation/hold_state.h"
#include "core/log/log.h"
#include "platform/linux/terminal_classes.h"
#include "platform/linux/x11_window.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace talvane {
namespace {

// The macOS keys the paste sequence uses.
constexpr std::uint16_t kMacV = 9;
constexpr std::uint16_t kMacCommand = 55;
constexpr std::uint16_t kMacControl = 59;
constexpr std::uint16_t kMacRightControl = 62;

// One XTest key change.
struct XKey {
  KeyCode code;
  bool down;
};

class XTestEvent final : public PostableKeyEvent {
 public:
  XTestEvent(Display* display, std::vector<XKey> keys)
      : display_(display), keys_(std::move(keys)) {}

  bool post_to_system() override {
    bool sent = true;
    for (const XKey& key : keys_)
      sent = XTestFakeKeyEvent(display_, key.code, key.down, CurrentTime) != 0 && sent;
    XFlush(display_);
    return sent;
  }

 private:
  Display* display_;
  std::vector<XKey> keys_;
};

struct XkbDescFree {
  void operator()(XkbDescRec* xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

// The keyboard map as it is when the paste begins: which key types a symbol in the layout that
// is active now, and, for a symbol that no key there types (a Russian layout has no "v"), a
// spare keycode lent to it for good.
class KeyboardMap {
 public:
  explicit KeyboardMap(Display* display)
      : display_(display),
        xkb_(XkbGetMap(display, XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd)) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success)
      group_ = state.group;
  }
  KeyboardMap(const KeyboardMap&) = delete;
  KeyboardMap& operator=(const KeyboardMap&) = delete;

  // The key that types `keysym` without modifiers in the active group; 0 when none does.
  KeyCode typing(KeySym keysym) const {
    if (!xkb_)
      return XKeysymToKeycode(display_, keysym);
    for (int code = xkb_->min_key_code; code <= xkb_->max_key_code; ++code) {
      const int groups = XkbKeyNumGroups(xkb_.get(), code);
      if (groups == 0)
        continue;
      // A key with fewer groups wraps the active one round, as the server does by default;
      // so Control or Insert are found whatever the group.
      const int group = group_ % groups;
      if (XkbKeySymEntry(xkb_.get(), code, 0, group) == keysym)
        return static_cast<KeyCode>(code);
    }
    return 0;
  }

  // `typing`, or else a spare keycode given `keysym`; 0 when there is none to lend.
  KeyCode typing_or_lent(KeySym keysym) {
    if (const KeyCode code = typing(keysym); code != 0)
      return code;
    const KeyCode spare = spare_keycode();
    if (spare == 0) {
      logger(kLogPaste)->warn("no key types {} in this layout and no spare keycode to lend it",
                              XKeysymToString(keysym));
      return 0;
    }
    KeySym lower = NoSymbol;
    KeySym upper = NoSymbol;
    XConvertCase(keysym, &lower, &upper);
    KeySym symbols[] = {lower, upper};
    // Never given back: a client reads the changed map when it gets to the notification,
    // which on a busy machine can be after the paste keys; a map already restored by then
    // turns the paste into a key without a symbol. No key of the keyboard sends this keycode,
    // and the next paste finds the symbol on it.
    XChangeKeyboardMapping(display_, spare, 2, symbols, 1);
    XSync(display_, False);
    if (!maps_to(spare, lower)) {
      logger(kLogPaste)->warn("could not lend keycode {} to {}", spare, XKeysymToString(keysym));
      return 0;
    }
    logger(kLogPaste)->info("no key types {} in this layout; lent it keycode {}",
                            XKeysymToString(keysym), spare);
    return spare;
  }

 private:
  // The highest keycode with no symbol in any group and no modifier: no key of the keyboard
  // types anything with it, so lending it changes nothing the user can type.
  KeyCode spare_keycode() const {
    if (!xkb_ || xkb_->map == nullptr || xkb_->map->modmap == nullptr)
      return 0;
    for (int code = xkb_->max_key_code; code >= xkb_->min_key_code; --code) {
      if (XkbKeyNumGroups(xkb_.get(), code) == 0 && xkb_->map->modmap[code] == 0)
        return static_cast<KeyCode>(code);
    }
    return 0;
  }

  bool maps_to(KeyCode code, KeySym keysym) const {
    int per_keycode = 0;
    KeySym* symbols = XGetKeyboardMapping(display_, code, 1, &per_keycode);
    if (symbols == nullptr)
      return false;
    const bool mapped = per_keycode > 0 && symbols[0] == keysym;
    XFree(symbols);
    return mapped;
  }

  Display* display_;
  std::unique_ptr<XkbDescRec, XkbDescFree> xkb_;
  int group_ = 0;
};

// Our own Control and Shift presses are seen by the key monitor like any other key; taking the
// side the hold-to-talk key is not on keeps them from starting a recording.
KeySym control_keysym() {
  return HOTKEY.get() == Hotkey::LeftControl ? XK_Control_R : XK_Control_L;
}
KeySym shift_keysym() {
  return HOTKEY.get() == Hotkey::LeftShift ? XK_Shift_R : XK_Shift_L;
}

class XTestSource final : public KeyEventSource {
 public:
  XTestSource(Display* display, PasteChord chord)
      : display_(display),
        keyboard_(display_),
        control_(keyboard_.typing(control_keysym())),
        modifiers_(chord_modifiers(chord)),
        paste_key_(chord == PasteChord::ShiftInsert ? keyboard_.typing(XK_Insert)
                                                    : keyboard_.typing_or_lent(XK_v)) {}

  std::unique_ptr<PostableKeyEvent> make_event(const SyntheticKey& key) override {
    std::vector<XKey> keys;
    switch (key.key_code) {
      case kMacControl:
      case kMacRightControl:  // the releases that clear a Control still held from the hotkey
        if (!key.down && control_ != 0)
          keys.push_back({control_, false});
        break;
      case kMacCommand:  // Command is the chord's modifiers, pressed in order, released reversed
        if (modifiers_.empty())
          break;
        if (key.down) {
          for (const KeyCode code : modifiers_)
            keys.push_back({code, true});
        } else {
          for (auto code = modifiers_.rbegin(); code != modifiers_.rend(); ++code)
            keys.push_back({*code, false});
        }
        break;
      case kMacV:  // V is the chord's key
        if (paste_key_ != 0)
          keys.push_back({paste_key_, key.down});
        break;
      default:
        break;
    }
    if (keys.empty())
      return nullptr;
    return std::make_unique<XTestEvent>(display_, std::move(keys));
  }

 private:
  // Empty when one of them has no key: a partial chord would type instead of paste.
  std::vector<KeyCode> chord_modifiers(PasteChord chord) const {
    const KeyCode shift = keyboard_.typing(shift_keysym());
    std::vector<KeyCode> codes;
    switch (chord) {
      case PasteChord::CtrlV:
        codes = {control_};
        break;
      case PasteChord::CtrlShiftV:
        codes = {control_, shift};
        break;
      case PasteChord::ShiftInsert:
        codes = {shift};
        break;
    }
    for (const KeyCode code : codes) {
      if (code == 0)
        return {};
    }
    return codes;
  }

  Display* display_;
  KeyboardMap keyboard_;
  KeyCode control_;
  std::vector<KeyCode> modifiers_;
  KeyCode paste_key_;
};

}  // namespace

Display* XTestKeyEvents::connection() {
  if (display_) {
    // Nothing is selected on it, but every client hears of keyboard map changes: they are read
    // here, so that they never pile up, and Xlib's own map follows them.
    while (XPending(display_.get()) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      if (event.type == MappingNotify)
        XRefreshKeyboardMapping(&event.xmapping);
    }
    return display_.get();
  }
  auto display = open_display();
  if (!display) {
    logger(kLogPaste)->warn("{}", display.error());
    return nullptr;
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor)) {
    logger(kLogPaste)->warn("the X server has no XTest extension");
    return nullptr;
  }
  display_ = std::move(display).value();
  return display_.get();
}

std::unique_ptr<KeyEventSource> XTestKeyEvents::create_source() {
  Display* dpy = connection();
  if (dpy == nullptr)
    return nullptr;
  PasteChord chord = PasteChord::CtrlV;
  if (auto window = active_window(dpy)) {
    if (auto wm_class = window_class(dpy, *window))
      chord = paste_chord(wm_class->instance, wm_class->class_name);
  }
  logger(kLogPaste)->info("paste keys {}", chord == PasteChord::CtrlV        ? "Ctrl+V"
                                           : chord == PasteChord::CtrlShiftV ? "Ctrl+Shift+V"
                                                                             : "Shift+Insert");
  return std::make_unique<XTestSource>(dpy, chord);
}

std::uint16_t XTestKeyEvents::paste_key_code() {
  return kMacV;
}

}  // namespace talvane
