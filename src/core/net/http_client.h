// The HTTP client under the server API: HTTP/1.1 in the clear or over TLS, verification
// always on, connections pooled across calls and threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace talvane {

struct ClientSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{5000};
  // For requests that set no limit of their own.
  std::chrono::milliseconds request_timeout{120000};
  std::chrono::seconds idle_timeout{90};
};

// The program's settings: "talvane-helper/<version>", 5 s, 120 s, 90 s.
ClientSettings default_client_settings();

// A CA certificate trusted besides the system's roots.
struct ExtraRoot;
Result<std::shared_ptr<const ExtraRoot>> parse_extra_root(std::string_view pem);

// Hands over the next bytes of a form part whose length is known only at its end: fills the
// start of `out` and returns how many bytes it wrote, 0 once the part is complete, or none to
// abort the exchange. Runs on the thread of perform, and may wait there for the bytes.
using PartReader = std::function<std::optional<std::size_t>(std::span<char> out)>;

// One part of a multipart form. Empty `filename` and `content_type` are left out.
struct FormPart {
  std::string_view name;
  std::span<const std::uint8_t> data;
  std::string_view filename;
  std::string_view content_type;
  // When set, the part's bytes come from here instead of `data`, and the form goes out
  // chunked, as they are produced.
  const PartReader* reader = nullptr;
};

struct HttpRequest {
  std::string url;
  // None: the client's request limit. Covers the whole exchange, body included.
  std::optional<std::chrono::nanoseconds> timeout;
  // Sent as "Authorization: Bearer <token>" when present, also when empty.
  std::optional<std::string_view> bearer_token;
  // Non-empty: POST of a multipart form, else GET.
  std::span<const FormPart> form;
  // GETs follow redirects; the upload never does.
  bool follow_redirects = false;
  // When set, asked now and then while the exchange runs (at least about once a second);
  // false aborts it.
  std::function<bool()> still_wanted;
};

// The head of the final response (after any redirects).
struct ResponseHead {
  int status = 0;
  // The announced body length; 0 for statuses that never carry a body; none when the
  // length is unknown until the body ends.
  std::optional<std::uint64_t> content_length;
};

// What the caller does with the answer. Returning false aborts the exchange. An exception
// thrown here aborts it too and is reported as the exchange's failure.
struct ResponseHandler {
  std::function<bool(const ResponseHead& head)> on_head;
  std::function<bool(std::string_view chunk)> on_body;
};

struct HttpOutcome {
  // The final response's status; 0 when no complete response head arrived.
  int status = 0;
  // Failure of the exchange: connection, TLS, time limit, a body that broke off, a request
  // refused before sending, or an abort by the handler. Failures of the network carry the
  // kind of failure ("cannot reach the server", "timed out", …) with the library's own
  // words, made one line, beneath it.
  Status transfer;
};

class HttpClient {
 public:
  // Fails when the HTTP library cannot give these settings.
  static Result<std::shared_ptr<HttpClient>> create(ClientSettings settings,
                                                    std::shared_ptr<const ExtraRoot> extra_root);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Blocks until the exchange is over. Safe from several threads at once.
  HttpOutcome perform(const HttpRequest& request, const ResponseHandler& handler) const;

  const ClientSettings& settings() const;

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvane
