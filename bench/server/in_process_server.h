// A talvane-server inside the benchmark's own process: one recogniser of the installed model, a
// fresh token, a free port, and the utility's client and configuration that reach it.
#pragma once

#include <memory>

#include "core/base/error.h"
#include "core/config/config.h"
#include "core/net/client.h"
#include "server/http_server.h"
#include "server/recognizer.h"

namespace talvane::server {

struct InProcessServer {
  // Declared before the server, which holds on to it, so that it is destroyed after it.
  std::unique_ptr<RecognizerPool> pool;
  std::unique_ptr<TalvaneServer> server;
  std::shared_ptr<HttpClient> client;
  Config config;  // its server URL and token; every other field at its default
};

// Also turns the server's and the shell's logs down to warnings, which would fill the table.
Result<InProcessServer> start_in_process_server();

}  // namespace talvane::server
