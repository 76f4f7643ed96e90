// Keeps the bundled server running while the configuration names it: starts it when nothing
// answers on its port, restarts it with a growing pause when it ends, stops it when the
// configuration moves elsewhere or the utility quits. Runs on a thread of its own, so neither
// the desktop nor the dictation worker ever waits for a server child.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/base/error.h"
#include "core/local_server/bundled_server.h"

namespace talvane {

// Who answers on a loopback port.
enum class PortHolder : std::uint8_t { Nobody, OurServer, OtherProgram };

enum class ChildState : std::uint8_t { Starting, Listening, Ended };

// One started server process.
class ServerChild {
 public:
  virtual ~ServerChild() = default;
  // Waits up to `limit` for the server to say that it listens or for it to end; answers what it
  // is doing now.
  virtual ChildState wait(std::chrono::milliseconds limit) = 0;
  // How it ended ("exit status 1", "signal 9"), once wait answered Ended.
  virtual std::string ending() const = 0;
  // Asks it to stop, forces it after a grace period, and reaps it.
  virtual void stop() = 0;
};

// What the supervisor needs from the system.
class ServerHost {
 public:
  virtual ~ServerHost() = default;
  virtual PortHolder probe(std::uint16_t port) = 0;
  virtual Result<std::unique_ptr<ServerChild>> start(const BundledServer& server) = 0;
};

struct SupervisorTiming {
  std::chrono::milliseconds first_pause{1000};  // before the first restart
  std::chrono::milliseconds longest_pause{30000};
  // A server that ran this long before it ended is restarted after the first pause again.
  std::chrono::milliseconds steady_run{30000};
  // How often a starting or running child is looked at.
  std::chrono::milliseconds child_check{200};
  // How often the configuration, or another program's server, is looked at again.
  std::chrono::milliseconds recheck{3000};
};

class ServerSupervisor {
 public:
  // `wanted` answers the bundled server the configuration names now; `tell_user` shows a short
  // text on the overlay. Both are called on the supervisor's thread.
  ServerSupervisor(ServerHost& host, std::function<std::optional<BundledServer>()> wanted,
                   std::function<void(const std::string&)> tell_user, SupervisorTiming timing = {});
  ~ServerSupervisor();
  ServerSupervisor(const ServerSupervisor&) = delete;
  ServerSupervisor& operator=(const ServerSupervisor&) = delete;

  void start();
  // The configuration may have changed: look at it now rather than at the next recheck.
  void reconsider();
  // Stops the child, if any, and the thread. Waits for both.
  void stop();

 private:
  enum class ChildEnd : std::uint8_t { Stopped, NoLongerWanted, EndedBeforeListening, Ended };

  void loop();
  ChildEnd supervise(ServerChild& child, const BundledServer& server);
  // Sleeps up to `limit`; returns early when asked to stop or to reconsider.
  void pause(std::chrono::milliseconds limit);
  bool stopping();
  bool take_reconsider();
  void report_busy(std::uint16_t port);

  ServerHost& host_;
  std::function<std::optional<BundledServer>()> wanted_;
  std::function<void(const std::string&)> tell_user_;
  SupervisorTiming timing_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool reconsider_ = false;
  std::thread thread_;
};

}  // namespace talvane
