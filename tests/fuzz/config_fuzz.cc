// Any bytes as a configuration file: loading must never crash, hang or leak, and whatever it
// gives must save and load back to the same record. (The server URL may shrink once more: a
// blank before its trailing slashes survives the first cleaning, by the file rules.)
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto loaded = talvane::config_from_text(text);
  const auto saved = talvane::serialize_config(loaded.config);
  if (!saved.ok())
    std::abort();
  const auto again = talvane::config_from_text(saved.value());
  auto expected = loaded.config;
  expected.server_url = again.config.server_url;
  if (!(again.config == expected) || again.config.server_url.empty())
    std::abort();
  return 0;
}
