#include "platform/linux/event_loop_end_qt.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "core/log/log.h"
#include "platform/linux/clipboard_handover_x11.h"

namespace talvane {
namespace {

// Set while the clipboard is being handed over: a Quit or a signal meanwhile adds nothing.
std::atomic<bool> g_handing_over{false};
// The signal handler's end of a socket pair; the event loop reads the other.
std::atomic<int> g_signal_writer{-1};

void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  // A full pipe means an earlier signal is still unread: that one ends the loop.
  (void)!write(g_signal_writer.load(), &byte, 1);
  errno = saved_errno;
}

}  // namespace

void end_event_loop(int status) {
  if (g_handing_over.exchange(true))
    return;
  hand_over_clipboard();
  g_handing_over = false;
  QCoreApplication::exit(status);
}

void end_event_loop_on_stop_signals() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
    logger(kLogShell)->warn("cannot watch for SIGTERM: {}", std::strerror(errno));
    return;
  }
  g_signal_writer.store(pair[0]);
  // Lives as long as the application, which is never destroyed.
  auto* notifier =
      new QSocketNotifier(pair[1], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [reader = pair[1]] {
    unsigned char byte = 0;
    if (read(reader, &byte, 1) != 1)
      return;
    logger(kLogShell)->info("ending on signal {}", static_cast<int>(byte));
    end_event_loop(128 + byte);
  });
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace talvane
