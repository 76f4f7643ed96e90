#include "platform/linux/key_monitor_x11.h"

#include <utility>

#include <QSocketNotifier>

// Xlib last: its macros (KeyPress, None, Bool, Status…) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace talvane {

Result<std::unique_ptr<X11KeyMonitor>> X11KeyMonitor::open() {
  auto display = open_display();
  if (!display)
    return std::move(display).error().context("key monitor");
  Display* dpy = display->get();
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &first_event, &first_error)) {
    return Error("the X server has no XInput extension").context("key monitor");
  }
  // From 2.1 on, raw events reach us even while another client grabs the keyboard (an open
  // menu, a drag); announcing 2.2 asks for that behaviour.
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(dpy, &major, &minor) != Success || major < 2) {
    return Error("the X server has no XInput 2").context("key monitor");
  }
  return std::unique_ptr<X11KeyMonitor>(new X11KeyMonitor(std::move(display).value(), opcode));
}

X11KeyMonitor::X11KeyMonitor(DisplayHandle display, int xi_opcode)
    : display_(std::move(display)), xi_opcode_(xi_opcode) {}

X11KeyMonitor::~X11KeyMonitor() = default;

void X11KeyMonitor::install(std::function<void(const KeyboardEvent&)> handler) {
  handler_ = std::move(handler);
  Display* dpy = display_.get();

  // Raw events come from the master keyboard only, so each key reaches us once even though its
  // slave device sees it too.
  unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask_bits, XI_RawKeyPress);
  XISetMask(mask_bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(mask_bits)), mask_bits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  XFlush(dpy);

  notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(dpy), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
  // Events may already sit in Xlib's buffer from the set-up round trips.
  drain();
}

void X11KeyMonitor::drain() {
  Display* dpy = display_.get();
  while (XPending(dpy) > 0) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ ||
        !XGetEventData(dpy, cookie)) {
      continue;
    }
    if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      const bool press = cookie->evtype == XI_RawKeyPress;
      const int code = raw->detail;
      // The keysym of the key's first level in the first group: the key itself, whatever
      // modifiers are down.
      const KeySym keysym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), 0, 0);
      bool repeat = (raw->flags & XIKeyRepeat) != 0;
      if (press) {
        repeat = !keys_down_.insert(code).second || repeat;
      } else {
        keys_down_.erase(code);
      }
      const TranslatedKey translated =
          translate_key(static_cast<std::uint32_t>(keysym), press, repeat, modifiers_down_);
      modifiers_down_ = translated.down_after;
      if (translated.event && handler_)
        handler_(*translated.event);
    }
    XFreeEventData(dpy, cookie);
  }
}

}  // namespace talvane
