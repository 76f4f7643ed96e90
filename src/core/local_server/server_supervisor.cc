#include "core/local_server/server_supervisor.h"

#include <algorithm>
#include <utility>

#include "core/dictation/thread_name.h"
#include "core/log/log.h"

namespace talvane {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(std::chrono::milliseconds duration) {
  return static_cast<double>(duration.count()) / 1000.0;
}

}  // namespace

ServerSupervisor::ServerSupervisor(ServerHost& host,
                                   std::function<std::optional<BundledServer>()> wanted,
                                   std::function<void(const std::string&)> tell_user,
                                   SupervisorTiming timing)
    : host_(host), wanted_(std::move(wanted)), tell_user_(std::move(tell_user)), timing_(timing) {}

ServerSupervisor::~ServerSupervisor() {
  stop();
}

void ServerSupervisor::start() {
  thread_ = std::thread([this] {
    name_current_thread("talvane-server");
    loop();
  });
}

void ServerSupervisor::reconsider() {
  {
    std::lock_guard lock(mutex_);
    reconsider_ = true;
  }
  wake_.notify_all();
}

void ServerSupervisor::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void ServerSupervisor::pause(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, limit, [this] { return stop_ || reconsider_; });
}

bool ServerSupervisor::stopping() {
  std::lock_guard lock(mutex_);
  return stop_;
}

bool ServerSupervisor::take_reconsider() {
  std::lock_guard lock(mutex_);
  return std::exchange(reconsider_, false);
}

void ServerSupervisor::report_busy(std::uint16_t port) {
  logger(kLogShell)->error(
      "port {} is held by another program: the bundled talvane-server cannot start there; free "
      "the port or choose another server in the settings",
      port);
  tell_user_("Port " + std::to_string(port) + " busy");
}

void ServerSupervisor::loop() {
  auto* log = logger(kLogShell);
  std::chrono::milliseconds restart_pause = timing_.first_pause;
  bool told_busy = false;
  bool told_ours = false;
  while (!stopping()) {
    take_reconsider();
    const std::optional<BundledServer> server = wanted_();
    if (!server) {
      told_busy = told_ours = false;
      pause(timing_.recheck);
      continue;
    }
    switch (host_.probe(server->port)) {
      case PortHolder::OurServer:
        // Started by someone else (by hand, or a run before this one): used as it is, and
        // replaced once it goes away.
        if (!std::exchange(told_ours, true))
          log->info("a talvane-server already answers on port {}; not starting another",
                    server->port);
        told_busy = false;
        pause(timing_.recheck);
        continue;
      case PortHolder::OtherProgram:
        if (!std::exchange(told_busy, true))
          report_busy(server->port);
        told_ours = false;
        pause(timing_.recheck);
        continue;
      case PortHolder::Nobody:
        told_busy = told_ours = false;
        break;
    }

    log->info("starting {} on port {}", server->program.string(), server->port);
    auto child = host_.start(*server);
    if (!child) {
      log->error("cannot start talvane-server: {}; trying again in {} s", child.error(),
                 seconds(restart_pause));
      pause(restart_pause);
      restart_pause = std::min(restart_pause * 2, timing_.longest_pause);
      continue;
    }
    const Clock::time_point started = Clock::now();
    const ChildEnd end = supervise(**child, *server);
    if (end == ChildEnd::Stopped || end == ChildEnd::NoLongerWanted)
      continue;
    if (Clock::now() - started >= timing_.steady_run)
      restart_pause = timing_.first_pause;
    log->warn("talvane-server {} ({}); starting it again in {} s, its log: {}",
              end == ChildEnd::Ended ? "stopped unexpectedly" : "ended before it listened",
              (*child)->ending(), seconds(restart_pause), server->log_file.string());
    pause(restart_pause);
    restart_pause = std::min(restart_pause * 2, timing_.longest_pause);
  }
}

ServerSupervisor::ChildEnd ServerSupervisor::supervise(ServerChild& child,
                                                       const BundledServer& server) {
  auto* log = logger(kLogShell);
  bool listening = false;
  Clock::time_point next_recheck = Clock::now() + timing_.recheck;
  while (true) {
    if (stopping()) {
      child.stop();
      log->info("talvane-server stopped");
      return ChildEnd::Stopped;
    }
    if (take_reconsider() || Clock::now() >= next_recheck) {
      next_recheck = Clock::now() + timing_.recheck;
      if (wanted_() != server) {
        log->info("the configuration no longer names the bundled server on port {}; stopping it",
                  server.port);
        child.stop();
        return ChildEnd::NoLongerWanted;
      }
    }
    switch (child.wait(timing_.child_check)) {
      case ChildState::Starting:
        break;
      case ChildState::Listening:
        if (!std::exchange(listening, true))
          log->info("talvane-server listening on port {}", server.port);
        break;
      case ChildState::Ended:
        return listening ? ChildEnd::Ended : ChildEnd::EndedBeforeListening;
    }
  }
}

}  // namespace talvane
