// One running instance per user: a second start hands over to the first and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/instance/instance_channel.h"
#include "core/instance/instance_lock.h"

namespace talvane {

// $XDG_RUNTIME_DIR when it holds an absolute path, else the folder of the log file.
std::filesystem::path instance_folder();

struct InstanceClaim {
  // Another process holds the lock and was asked to open its settings window (or could not be
  // reached, which the log says): this one should end with status 0.
  bool another_running = false;
  // Declared before the listener so that the lock outlives it.
  std::optional<InstanceLock> lock;
  std::unique_ptr<InstanceListener> listener;
};

// Takes the lock in `folder` and listens for later starts, calling `on_request` on the
// listener's thread for each; or, when the lock is taken, asks its holder to open the settings
// window and logs one line. When the lock or the socket cannot be set up at all, the utility
// runs anyway, with a warning: one start too many beats none.
InstanceClaim claim_instance(const std::filesystem::path& folder,
                             std::function<void(InstanceRequest)> on_request);

// A command line's request to the instance running with its socket in `folder`, answered at
// once. Fails, saying so, when no instance listens there: the caller does not start one.
Status send_to_running_instance(const std::filesystem::path& folder, InstanceRequest request);

}  // namespace talvane
