#include "platform/linux/event_loop_end_qt.h"

#include <atomic>

#include <QCoreApplication>

#include "platform/linux/clipboard_handover_x11.h"

namespace talvane {
namespace {

// Set while the clipboard is being handed over: a Quit or a signal meanwhile adds nothing.
std::atomic<bool> g_handing_over{false};

}  // namespace

void end_event_loop(int status) {
  if (g_handing_over.exchange(true))
    return;
  hand_over_clipboard();
  g_handing_over = false;
  QCoreApplication::exit(status);
}

}  // namespace talvane
