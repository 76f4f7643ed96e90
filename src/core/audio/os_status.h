// macOS status codes (OSStatus) as errors: the call that failed and the code, which Apple's
// headers document by value, often as four characters.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/error.h"

namespace talvane {

Error os_status_error(std::string_view call, std::int32_t status);

}  // namespace talvane
