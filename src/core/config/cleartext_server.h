// Whether the access token crosses the network unencrypted on its way to the server.
#pragma once

#include <string_view>

namespace talvane {

// True for a plain "http://" URL (scheme in any case) whose host is not the loopback
// ("localhost", 127.0.0.0/8, ::1).
bool sends_token_in_clear(std::string_view server_url);

// At start-up: one warning in the log when `server_url` sends the token in the clear.
void warn_if_token_sent_in_clear(std::string_view server_url);

}  // namespace talvane
