#include "platform/linux/loop_pulse.h"

#include <pulse/pulseaudio.h>

namespace talvane {
namespace {

struct Timer {
  PulseLoop* loop;
  bool expired = false;
};

void on_timer(pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const timeval* /*when*/,
              void* userdata) {
  auto* timer = static_cast<Timer*>(userdata);
  timer->expired = true;
  timer->loop->signal();
}

void on_context_state(pa_context* /*context*/, void* userdata) {
  static_cast<PulseLoop*>(userdata)->signal();
}

void on_operation_state(pa_operation* /*operation*/, void* userdata) {
  static_cast<PulseLoop*>(userdata)->signal();
}

bool settled(pa_context_state_t state) {
  return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

}  // namespace

PulseLoop::PulseLoop() : loop_(pa_threaded_mainloop_new()) {
  if (loop_ != nullptr) {
    pa_threaded_mainloop_set_name(loop_, "talvane-pulse");
    running_ = pa_threaded_mainloop_start(loop_) == 0;
  }
}

PulseLoop::~PulseLoop() {
  if (loop_ == nullptr)
    return;
  if (running_) {
    pa_threaded_mainloop_lock(loop_);
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
  }
  pa_threaded_mainloop_free(loop_);
}

PulseLoop::Lock::Lock(PulseLoop& loop) : loop_(loop) {
  if (loop_.running_)
    pa_threaded_mainloop_lock(loop_.loop_);
}

PulseLoop::Lock::~Lock() {
  if (loop_.running_)
    pa_threaded_mainloop_unlock(loop_.loop_);
}

Result<pa_context*> PulseLoop::context() {
  if (!running_)
    return Error("cannot start the sound server's event loop");
  if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY)
    return context_;
  if (context_ != nullptr) {
    // Lost (the server restarted or went away): start over with a new connection.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "audio-input-microphone");
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "talvane-helper",
                                          properties);
  pa_proplist_free(properties);
  if (context_ == nullptr)
    return Error("cannot create a sound server connection");
  pa_context_set_state_callback(context_, on_context_state, this);

  const auto fail = [this](std::string cause) -> Error {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    return Error(std::move(cause)).context("connect to the sound server");
  };
  // No autospawn: a desktop starts its own server, and starting one here would surprise.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(last_error());
  if (!wait_until([this] { return settled(pa_context_get_state(context_)); }))
    return fail("timed out");
  if (pa_context_get_state(context_) != PA_CONTEXT_READY)
    return fail(last_error());
  return context_;
}

bool PulseLoop::wait_until(const std::function<bool()>& done) {
  if (done())
    return true;
  Timer timer{this};
  // On the monotonic clock, so a change of the wall clock cannot stretch the wait.
  const auto limit = static_cast<pa_usec_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(kWaitLimit).count());
  pa_time_event* event =
      pa_context_rttime_new(context_, pa_rtclock_now() + limit, on_timer, &timer);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  while (event != nullptr && !done() && !timer.expired)
    pa_threaded_mainloop_wait(loop_);
  if (event != nullptr)
    api->time_free(event);
  return done();
}

Status PulseLoop::finish(pa_operation* operation, std::string_view what) {
  if (operation == nullptr)
    return Error(last_error()).context(std::string(what));
  pa_operation_set_state_callback(operation, on_operation_state, this);
  const bool ended =
      wait_until([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  if (!ended)
    pa_operation_cancel(operation);
  const pa_operation_state_t state = pa_operation_get_state(operation);
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  pa_operation_unref(operation);
  if (!ended)
    return Error("timed out").context(std::string(what));
  if (state != PA_OPERATION_DONE)
    return Error(last_error()).context(std::string(what));
  return {};
}

void PulseLoop::signal() {
  pa_threaded_mainloop_signal(loop_, 0);
}

std::string PulseLoop::last_error() const {
  if (context_ == nullptr)
    return "no connection";
  return pa_strerror(pa_context_errno(context_));
}

}  // namespace talvane
