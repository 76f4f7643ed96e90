// Status codes as messages show them.
#pragma once

#include <string>

namespace talvane {

// "404 Not Found"; "<unknown status code>" stands in for a phrase the standard does not have.
std::string status_text(int status);

}  // namespace talvane
