// The requests later starts send to the running instance ("open your settings window", or a
// hold-to-talk command). They travel over a local socket that only the same user may use,
// checked on both ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "core/base/error.h"
#include "core/instance/instance_request.h"
#include "core/proc/unique_fd.h"

namespace talvane {

// Serves requests on a thread of its own until it is destroyed. Only the lock's holder may
// start one: it replaces whatever socket file is at the path.
class InstanceListener {
 public:
  // `on_request` runs on the listener's thread, once per request, after the answer has gone.
  static Result<std::unique_ptr<InstanceListener>> start(
      const std::filesystem::path& socket, std::function<void(InstanceRequest)> on_request);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener(std::filesystem::path socket, UniqueFd listening, UniqueFd wake_read,
                   UniqueFd wake_write, std::function<void(InstanceRequest)> on_request);
  void serve();
  void answer(int connection);

  std::filesystem::path socket_;
  UniqueFd listening_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::function<void(InstanceRequest)> on_request_;
  std::thread thread_;
};

// Sends `request` to the instance listening on `socket` and waits for its answer, which comes
// before the request is carried out. Within `patience` it keeps trying while nothing listens
// yet: the running instance may hold the lock but not yet listen.
Status ask_running_instance(const std::filesystem::path& socket, InstanceRequest request,
                            std::chrono::milliseconds patience);

}  // namespace talvane
