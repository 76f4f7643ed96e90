// The connection to the sound server (PulseAudio, or PipeWire through its PulseAudio server):
// one threaded main loop and one context, connected on first use and again after it was lost.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/error.h"

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace talvane {

class PulseLoop {
 public:
  // No single wait on the server lasts longer, so a stuck server cannot hang the caller.
  static constexpr std::chrono::milliseconds kWaitLimit{2000};

  PulseLoop();
  ~PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  // Holds the loop's lock for its scope. Every libpulse call goes under it, and loop callbacks
  // run with it held. Never taken on the loop's own thread.
  class Lock {
   public:
    explicit Lock(PulseLoop& loop);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    PulseLoop& loop_;
  };

  // Under the lock: a ready context, connecting first when there is none.
  Result<pa_context*> context();

  // Under the lock, with a context: sleeps until `done` holds or the wait limit has passed;
  // false on time-out. Loop callbacks that change what `done` reads must call signal().
  bool wait_until(const std::function<bool()>& done);

  // Under the lock: waits for an operation to end and releases it; on time-out its callback is
  // cancelled. `what` names the request in the error.
  Status finish(pa_operation* operation, std::string_view what);

  // From loop callbacks: wakes wait_until.
  void signal();

  // Under the lock: the context's last error as text.
  std::string last_error() const;

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool running_ = false;
};

}  // namespace talvane
