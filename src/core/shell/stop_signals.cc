#include "core/shell/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "core/dictation/thread_name.h"
#include "core/log/log.h"

namespace talvane {
namespace {

int g_signal_pipe = -1;
std::atomic<bool> g_quitting{false};

// Only async-signal-safe calls: a byte for the waiting thread, or the end of a stuck quit.
void on_signal(int signal) {
  if (g_quitting.exchange(true))
    _exit(128 + signal);
  const char byte = static_cast<char>(signal);
  const int saved = errno;
  (void)!::write(g_signal_pipe, &byte, 1);
  errno = saved;
}

}  // namespace

void on_stop_signal(std::function<void()> quit) {
  int fds[2];
  if (::pipe(fds) != 0) {
    logger(kLogApp)->warn(
        "no stop-signal pipe: SIGTERM ends the utility without stopping its server");
    return;
  }
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  g_signal_pipe = fds[1];
  std::thread([read_end = fds[0], quit = std::move(quit)] {
    name_current_thread("talvane-signals");
    char byte = 0;
    while (::read(read_end, &byte, 1) < 0 && errno == EINTR) {
    }
    logger(kLogApp)->info("quitting on signal {}", static_cast<int>(byte));
    quit();
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace talvane
