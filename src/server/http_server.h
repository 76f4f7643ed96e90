// The HTTP side: GET /health and POST /v1/talvane as the helper speaks them, in the clear or
// over TLS, with the limits that keep one slow or oversized client from hurting the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/error.h"
#include "server/recognizer.h"
#include "server/token.h"
#include "server/upload.h"

namespace httplib {
class Server;
}

namespace talvane::server {

// The log target of everything the server writes.
inline constexpr std::string_view kLogServer = "talvane_server";

struct TlsFiles {
  std::filesystem::path certificate;  // PEM, the chain
  std::filesystem::path key;          // PEM
};

struct ServerSettings {
  std::string host = "127.0.0.1";
  int port = 8800;  // 0 picks a free one
  std::optional<TlsFiles> tls;
  UploadSettings upload;
  // Longest wait for the next bytes of a request, and for the whole of an upload's body.
  std::chrono::seconds read_timeout{10};
  std::chrono::seconds request_timeout{120};
  // Connections served at once; uploads beyond the recognisers wait for one.
  std::size_t connection_threads = 8;
};

// The largest request body accepted for recordings of up to `max_audio_seconds`: the samples,
// the WAV header with room for a few small extra chunks, and the form around the file.
std::size_t max_request_bytes(std::size_t max_audio_seconds);

class TalvaneServer {
 public:
  // Listening when it returns.
  static Result<std::unique_ptr<TalvaneServer>> start(const ServerSettings& settings,
                                                      const TokenCheck& token,
                                                      RecognizerPool& recognizers);
  ~TalvaneServer();
  TalvaneServer(const TalvaneServer&) = delete;
  TalvaneServer& operator=(const TalvaneServer&) = delete;

  int port() const { return port_; }
  // The base URL to put in the helper's configuration, e.g. "http://127.0.0.1:8800".
  std::string url() const;
  // Stops accepting, finishes nothing further and joins the listening thread.
  void stop();

 private:
  TalvaneServer(ServerSettings settings, const TokenCheck& token, RecognizerPool& recognizers,
                std::unique_ptr<httplib::Server> http);
  void route();

  ServerSettings settings_;
  TokenCheck token_;
  RecognizerPool& recognizers_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;
  std::thread listener_;
};

}  // namespace talvane::server
