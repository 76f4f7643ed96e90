// The HTTP side: GET /health, POST /v1/talvane and its streamed form as the helper speaks
// them, in the clear or over TLS, with limits on everything a client can make the server hold
// or wait for, so that no client can keep the others from being served.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "server/recognizer.h"
#include "server/token.h"
#include "server/upload.h"

namespace talvane::server {

// The log target of everything the server writes.
inline constexpr std::string_view kLogServer = "talvane_server";

// Where a streamed recording goes, as GET /health announces it.
inline constexpr std::string_view kStreamPath = "/v1/talvane/stream";

struct TlsFiles {
  std::filesystem::path certificate;  // PEM, the chain
  std::filesystem::path key;          // PEM
};

// Connections held open at once by default.
inline constexpr std::size_t kMaxConnections = 1024;

struct ServerSettings {
  std::string host = "127.0.0.1";
  int port = 8800;  // 0 picks a free one
  std::optional<TlsFiles> tls;
  UploadSettings upload;
  // Longest time for a request's head to arrive after the connection opened, and longest wait
  // for the next bytes of its body.
  std::chrono::seconds read_timeout{10};
  // Longest time for a whole body to arrive.
  std::chrono::seconds request_timeout{120};
  // A stream holds a recogniser while it arrives, and the helper sends its audio as it is
  // spoken (silence too): its time so far may exceed the audio it has brought by at most this,
  // or it ends with 408, so that uploads queued behind a trickle are not kept waiting.
  std::chrono::seconds stream_lag{5};
  // Connections held open at once; fewer when the open-files limit does not allow as many.
  std::size_t max_connections = kMaxConnections;
};

// Connections held open at once from one address: well above what a dictation needs, and each
// costs a few kilobytes until its head is read. When the whole table is full, the oldest
// connection still without a whole head makes room for a new one.
inline constexpr std::size_t kMaxConnectionsPerAddress = 256;
// The request line and headers together.
inline constexpr std::size_t kMaxHeadBytes = 8 * 1024;

// Resident memory stays under the recognisers' (about 100 MB each when loaded) plus this: the
// heads and buffers of every connection, the recordings of the uploads that may be received at
// once (the recognisers plus two) at the longest length allowed, and what each recogniser
// grows while it hears the longest recording.
std::size_t memory_margin_bytes(const ServerSettings& settings, std::size_t recognizers);

class TalvaneServer {
 public:
  // Listening when it returns; fails when the address is taken, also by another server.
  static Result<std::unique_ptr<TalvaneServer>> start(const ServerSettings& settings,
                                                      const TokenCheck& token,
                                                      RecognizerPool& recognizers);
  ~TalvaneServer();
  TalvaneServer(const TalvaneServer&) = delete;
  TalvaneServer& operator=(const TalvaneServer&) = delete;

  int port() const;
  // The base URL to put in the helper's configuration, e.g. "http://127.0.0.1:8800".
  std::string url() const;
  // Stops accepting, drops the connections and the recognitions in progress, and returns
  // when they are gone.
  void stop();

  struct Impl;

 private:
  explicit TalvaneServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvane::server
