// Any bytes as a configuration file: loading must never crash, hang or leak, also on a thread
// with the 512 KiB stack that macOS gives secondary threads (the worker and click threads
// load the configuration too), and whatever it gives must save and load back to the same
// record without asking for another rewrite.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config/config.h"

namespace {

void* load_and_reload(void* input) {
  const std::string_view text = *static_cast<const std::string_view*>(input);
  const auto loaded = talvane::config_from_text(text);
  const auto saved = talvane::serialize_config(loaded.config);
  if (!saved.ok())
    std::abort();
  const auto again = talvane::config_from_text(saved.value());
  if (!again.loaded || again.rewrite || !(again.config == loaded.config))
    std::abort();
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 512 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, load_and_reload, &text) != 0)
    std::abort();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return 0;
}
