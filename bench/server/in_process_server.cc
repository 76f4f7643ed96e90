#include "in_process_server.h"

#include <utility>

#include "core/log/log.h"
#include "server/token.h"

namespace talvane::server {

Result<InProcessServer> start_in_process_server() {
  logger(kLogServer)->set_level(spdlog::level::warn);
  logger(kLogShell)->set_level(spdlog::level::warn);
  InProcessServer local;
  auto pool = RecognizerPool::load(model_paths_in(default_model_dir()), 1);
  if (!pool)
    return std::move(pool).error().context("load the speech model");
  local.pool = std::move(*pool);
  auto token = random_token();
  if (!token)
    return std::move(token).error().context("make a token");
  ServerSettings settings;
  settings.port = 0;
  auto server = TalvaneServer::start(settings, TokenCheck(*token), *local.pool);
  if (!server)
    return std::move(server).error().context("start the server");
  local.server = std::move(*server);
  auto client = build_shared_client("");
  if (!client)
    return std::move(client).error().context("build the client");
  local.client = std::move(*client);
  local.config.server_url = local.server->url();
  local.config.api_token = *token;
  return local;
}

}  // namespace talvane::server
