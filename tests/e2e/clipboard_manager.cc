// A clipboard manager for the desktop tests, as a desktop session runs one: it owns the
// CLIPBOARD_MANAGER selection and, when a program that owns CLIPBOARD asks it to (ICCCM
// SAVE_TARGETS, before that program ends), copies the clipboard's UTF-8 text and serves it
// from then on. Prints "ready" once it owns CLIPBOARD_MANAGER, then "saved N bytes" for each
// copy, or "save failed" when the owner did not hand over any text.
//   talvane_clipboard_manager
#include <cstdio>
#include <optional>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

struct Atoms {
  Atom manager, save_targets, clipboard, targets, utf8, incoming;
};

void reply(Display* display, const XSelectionRequestEvent& request, Atom property) {
  XEvent notify{};
  notify.xselection.type = SelectionNotify;
  notify.xselection.requestor = request.requestor;
  notify.xselection.selection = request.selection;
  notify.xselection.target = request.target;
  notify.xselection.property = property;
  notify.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &notify);
  XFlush(display);
}

// Serves the saved text to whoever pastes: its targets and the UTF-8 text.
void serve(Display* display, const Atoms& atoms, const XSelectionRequestEvent& request,
           const std::string& text) {
  const Atom property = request.property != None ? request.property : request.target;
  if (request.target == atoms.targets) {
    const Atom offered[] = {atoms.targets, atoms.utf8};
    XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 2);
  } else if (request.target == atoms.utf8) {
    XChangeProperty(display, request.requestor, property, atoms.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  } else {
    reply(display, request, None);
    return;
  }
  reply(display, request, property);
}

std::optional<std::string> read_incoming(Display* display, Window window, const Atoms& atoms) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atoms.incoming, 0, 1 << 20, True, AnyPropertyType, &type,
                         &format, &items, &remaining, &data) != Success)
    return std::nullopt;
  std::optional<std::string> text;
  if (type == atoms.utf8 && format == 8 && data != nullptr)
    text = std::string(reinterpret_cast<const char*>(data), items);
  if (data != nullptr)
    XFree(data);
  return text;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "talvane_clipboard_manager: cannot open the display\n");
    return 1;
  }
  const Atoms atoms{XInternAtom(display, "CLIPBOARD_MANAGER", False),
                    XInternAtom(display, "SAVE_TARGETS", False),
                    XInternAtom(display, "CLIPBOARD", False),
                    XInternAtom(display, "TARGETS", False),
                    XInternAtom(display, "UTF8_STRING", False),
                    XInternAtom(display, "TALVANE_TEST_INCOMING", False)};
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, atoms.manager, window, CurrentTime);
  if (XGetSelectionOwner(display, atoms.manager) != window) {
    std::fprintf(stderr, "talvane_clipboard_manager: another manager runs\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::string saved;
  // The SAVE_TARGETS request being carried out. A flag beside a zeroed event rather than an
  // optional, which g++ 12 at -O3 reports as maybe uninitialised where it is read.
  XSelectionRequestEvent saving{};
  bool is_saving = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      if (request.selection == atoms.manager && request.target == atoms.save_targets &&
          !is_saving) {
        saving = request;
        is_saving = true;
        XConvertSelection(display, atoms.clipboard, atoms.utf8, atoms.incoming, window,
                          request.time);
        XFlush(display);
      } else if (request.selection == atoms.clipboard) {
        serve(display, atoms, request, saved);
      } else {
        reply(display, request, None);
      }
    } else if (event.type == SelectionNotify && is_saving &&
               event.xselection.selection == atoms.clipboard) {
      const std::optional<std::string> text =
          event.xselection.property != None ? read_incoming(display, window, atoms) : std::nullopt;
      if (text) {
        saved = *text;
        XSetSelectionOwner(display, atoms.clipboard, window, CurrentTime);
        std::printf("saved %zu bytes\n", saved.size());
      } else {
        std::printf("save failed\n");
      }
      std::fflush(stdout);
      // ICCCM: the requestor's property on success, None on failure.
      reply(display, saving, text ? saving.property : None);
      is_saving = false;
    }
  }
}
