// The bundled server's processes on a POSIX system: started with posix_spawn in a process group
// of their own, so that a terminal's Ctrl-C reaches the utility, which then stops its server,
// and never the server alone.
#pragma once

#include "core/local_server/server_supervisor.h"

namespace talvane {

class PosixServerHost final : public ServerHost {
 public:
  // Something accepting on 127.0.0.1:port is ours when it answers the health check.
  PortHolder probe(std::uint16_t port) override;
  // talvane-server --port P --token-file F --log-file L --until-stdin-closes, its standard
  // output read for the "listening " line, its log written by itself to the server's log file
  // (owner-only, like the folder; bounded in size, as the server rotates it), its standard
  // error appended to the same file for what fails before or outside the log, and its
  // standard input a pipe that ends with this process.
  Result<std::unique_ptr<ServerChild>> start(const BundledServer& server) override;
};

}  // namespace talvane
