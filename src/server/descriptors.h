// Open-file descriptors: the server holds one per connection, so it takes all the process may
// have and leaves a reserve for what it opens besides (the speech model on a reload, the log).
#pragma once

#include <cstddef>

namespace talvane::server {

// Descriptors kept free of connections: a recogniser's reload opens the model's files one by
// one, the log file may be reopened on rotation, and the listening socket, its event queue and
// the standard streams are open throughout.
inline constexpr std::size_t kReservedDescriptors = 64;

// Raises the soft limit on open files to the hard limit (a desktop session often starts
// programs at 1024 while allowing far more) and returns the soft limit in force afterwards.
std::size_t raise_open_files_limit();

// The connections that may be held at once under the current open-files limit, with the
// reserve above kept free; at most `wanted`.
std::size_t connection_budget(std::size_t wanted);

}  // namespace talvane::server
