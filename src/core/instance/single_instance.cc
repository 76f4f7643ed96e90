#include "core/instance/single_instance.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/log/log.h"
#include "platform/paths.h"

namespace talvane {
namespace {

constexpr std::string_view kLockFile = "talvane-helper.lock";
constexpr std::string_view kSocketFile = "talvane-helper.sock";
// The running instance may have just taken the lock; it listens moments later.
constexpr std::chrono::milliseconds kAskPatience{3000};

}  // namespace

std::filesystem::path instance_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    return runtime;
  return log_file_path().parent_path();
}

InstanceClaim claim_instance(const std::filesystem::path& folder,
                             std::function<void(InstanceRequest)> on_request) {
  InstanceClaim claim;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  auto lock = InstanceLock::take(folder / kLockFile);
  if (!lock) {
    logger(kLogApp)->warn("one instance: {}", lock.error());
    return claim;
  }
  const auto socket = folder / kSocketFile;
  if (!lock->has_value()) {
    claim.another_running = true;
    if (Status asked = ask_running_instance(socket, InstanceRequest::ShowSettings, kAskPatience);
        !asked.ok()) {
      logger(kLogApp)->warn("already running; could not ask it to open its settings window: {}",
                            asked.error());
    } else {
      logger(kLogApp)->info("already running; asked it to open its settings window");
    }
    return claim;
  }
  claim.lock = std::move(lock).value();
  auto listener = InstanceListener::start(socket, std::move(on_request));
  if (!listener) {
    logger(kLogApp)->warn("one instance: later starts cannot reach this one: {}", listener.error());
    return claim;
  }
  claim.listener = std::move(listener).value();
  return claim;
}

Status send_to_running_instance(const std::filesystem::path& folder, InstanceRequest request) {
  // No patience: a key binding's command must not wait for an instance that is not there.
  Status sent = ask_running_instance(folder / kSocketFile, request, std::chrono::milliseconds(0));
  if (!sent.ok())
    return std::move(sent).context("no running talvane-helper took the command");
  return sent;
}

}  // namespace talvane
