// Any bytes as a configuration file: loading must never crash, hang or leak, also on a thread
// with the 512 KiB stack that macOS gives secondary threads (the worker and click threads
// load the configuration too), and whatever it gives must save and load back to the same
// record without asking for another rewrite.
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "core/config/config.h"

namespace {

void load_and_reload(std::string_view text) {
  const auto loaded = talvane::config_from_text(text);
  const auto saved = talvane::serialize_config(loaded.config);
  if (!saved.ok())
    std::abort();
  const auto again = talvane::config_from_text(saved.value());
  if (!again.loaded || again.rewrite || !(again.config == loaded.config))
    std::abort();
}

// One long-lived small-stack thread takes every input in turn: starting a thread per input
// would cost more than the load itself.
class SmallStackThread {
 public:
  SmallStackThread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &SmallStackThread::loop, this) != 0)
      std::abort();
    pthread_attr_destroy(&attributes);
    pthread_detach(thread);
  }

  void run(std::string_view text) {
    std::unique_lock lock(mutex_);
    input_ = text;
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pending_; });
  }

 private:
  static void* loop(void* self) {
    auto& me = *static_cast<SmallStackThread*>(self);
    std::unique_lock lock(me.mutex_);
    for (;;) {
      me.changed_.wait(lock, [&me] { return me.pending_; });
      load_and_reload(me.input_);
      me.pending_ = false;
      me.changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string_view input_;  // guarded by mutex_
  bool pending_ = false;    // guarded by mutex_
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* const thread = new SmallStackThread;  // lives as long as the fuzzer
  thread->run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
