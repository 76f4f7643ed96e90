#include "core/net/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <charconv>
#include <climits>
#include <mutex>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/build_settings.h"
#include "core/net/lossy_text.h"

namespace talvane {

struct ExtraRoot {
  X509* certificate = nullptr;
  ~ExtraRoot() { X509_free(certificate); }
};

namespace {

std::string openssl_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0)
    return std::string(fallback);
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// Header field values may hold visible characters, blanks, tabs and bytes above 0x7f; a CR
// or LF would end the header and start another one of the sender's choosing.
bool valid_header_value(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
      return false;
  }
  return true;
}

bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z')
      a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i])
      return false;
  }
  return true;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long milliseconds(std::chrono::nanoseconds duration) {
  // libcurl reads 0 as "no limit": a tiny limit still has to end the exchange.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  if (ms < 1)
    return 1;
  if (ms > LONG_MAX)
    return LONG_MAX;
  return static_cast<long>(ms);
}

struct CurlDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// The state of one exchange, seen by libcurl's callbacks.
struct Exchange {
  const ResponseHandler& handler;
  CURL* easy;
  bool follow_redirects;
  const std::function<bool()>& still_wanted;
  std::optional<std::uint64_t> content_length = std::nullopt;
  bool location_seen = false;
  bool head_done = false;
  bool aborted = false;
  // Set when the handler or a part's reader threw: nothing may unwind through libcurl's
  // frames.
  const char* handler_failure = nullptr;
  // Set when the request's own side ended it: a part's reader or `still_wanted`.
  bool withdrawn = false;
  int status = 0;
};

// The value of a "Content-Length:" line, when it is one plain number.
std::optional<std::uint64_t> content_length_of(std::string_view line) {
  std::string_view value = line.substr(std::string_view("content-length:").size());
  const auto first = value.find_first_not_of(" \t");
  const auto last = value.find_last_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return std::nullopt;
  value = value.substr(first, last - first + 1);
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size())
    return std::nullopt;
  return length;
}

// Runs a handler callback; false, with the reason kept, when it throws.
template <class Call>
bool guarded(Exchange& exchange, Call&& call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    exchange.handler_failure = "out of memory while reading the answer";
  } catch (...) {
    exchange.handler_failure = "the answer's reader failed";
  }
  return false;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (exchange->head_done)
    return length;  // trailers of a chunked body
  if (line.starts_with("HTTP/")) {
    exchange->location_seen = false;
    exchange->content_length.reset();
  } else if (starts_with_ascii_case(line, "location:")) {
    // libcurl ignores a blank Location and then keeps the redirect status as the answer.
    if (line.find_first_not_of(" \t\r\n", std::string_view("location:").size()) !=
        std::string_view::npos) {
      exchange->location_seen = true;
    }
  } else if (starts_with_ascii_case(line, "content-length:")) {
    exchange->content_length = content_length_of(line);
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200)
      return length;  // an interim answer; the real one follows
    // libcurl follows a redirect that names a location; its head is not the answer.
    if (exchange->follow_redirects && code >= 300 && code < 400 && exchange->location_seen) {
      return length;
    }
    exchange->head_done = true;
    exchange->status = static_cast<int>(code);
    ResponseHead head{exchange->status, exchange->content_length};
    if (code == 204 || code == 304)
      head.content_length = 0;
    if (exchange->handler.on_head &&
        !guarded(*exchange, [&] { return exchange->handler.on_head(head); })) {
      exchange->aborted = true;
      return 0;
    }
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (!exchange->head_done || !exchange->handler.on_body)
    return length;
  const std::string_view chunk(data, length);
  if (!guarded(*exchange, [&] { return exchange->handler.on_body(chunk); })) {
    exchange->aborted = true;
    return 0;
  }
  return length;
}

// A streamed part's reader, with the exchange it belongs to.
struct PartFeed {
  Exchange& exchange;
  const PartReader& reader;
};

size_t on_part_read(char* buffer, size_t size, size_t count, void* user) {
  auto* feed = static_cast<PartFeed*>(user);
  std::optional<std::size_t> written;
  try {
    written = feed->reader(std::span<char>(buffer, size * count));
  } catch (...) {
    feed->exchange.handler_failure = "the upload's reader failed";
    return CURL_READFUNC_ABORT;
  }
  if (!written) {
    feed->exchange.withdrawn = true;
    return CURL_READFUNC_ABORT;
  }
  return *written;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* exchange = static_cast<Exchange*>(user);
  if (guarded(*exchange, [&] { return exchange->still_wanted(); }))
    return 0;
  if (exchange->handler_failure == nullptr)
    exchange->withdrawn = true;
  return 1;
}

// What kind of failure a libcurl code means, in words the user-facing labels recognise; the
// library's own wording differs between versions and back ends.
std::optional<std::string_view> failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "server name not found (DNS)";
    case CURLE_COULDNT_CONNECT:
      return "cannot connect to the server";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "secure connection failed (TLS)";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return "connection lost";
    case CURLE_GOT_NOTHING:
      return "connection closed without an answer";
    case CURLE_PARTIAL_FILE:
      return "connection closed before the whole answer arrived";
    default:
      return std::nullopt;
  }
}

// libcurl's message may quote the server (a host name, a redirect's scheme): kept to one
// short line.
Error transfer_error(CURLcode code, const char* error_text) {
  constexpr std::size_t kShownBytes = 300;
  Error error(one_line(error_text[0] != '\0' ? error_text : curl_easy_strerror(code), kShownBytes));
  if (auto kind = failure_kind(code))
    return std::move(error).context(std::string(*kind));
  return error;
}

}  // namespace

ClientSettings default_client_settings() {
  ClientSettings settings;
  settings.user_agent = fmt::format("talvane-helper/{}", kAppVersion);
  return settings;
}

Result<std::shared_ptr<const ExtraRoot>> parse_extra_root(std::string_view pem) {
  if (pem.size() > INT_MAX)
    return Error("PEM text too long");
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr)
    return Error(openssl_error("cannot read PEM text"));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (certificate == nullptr)
    return Error(openssl_error("no PEM certificate"));
  auto root = std::make_shared<ExtraRoot>();
  root->certificate = certificate;
  return std::shared_ptr<const ExtraRoot>(std::move(root));
}

// The roots every TLS connection of one client trusts: libcurl's default bundle and folder, and
// the extra root. Made once, at the first TLS connection, and shared by all of them: libcurl
// would otherwise read the whole system bundle again for each new connection (some 18 ms of
// CPU here), and a server that closes every connection, as talvane-server does, would cost that
// on every upload.
class TrustStore {
 public:
  TrustStore(std::string ca_file, std::string ca_path, std::shared_ptr<const ExtraRoot> extra)
      : ca_file_(std::move(ca_file)), ca_path_(std::move(ca_path)), extra_(std::move(extra)) {}
  ~TrustStore() { X509_STORE_free(store_); }
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // The store, made on first use; null when a source of roots cannot be read (tried again at
  // the next connection).
  X509_STORE* get() {
    std::lock_guard lock(mutex_);
    if (store_ == nullptr)
      store_ = build();
    return store_;
  }

 private:
  X509_STORE* build() const {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr)
      return nullptr;
    // libcurl fails a connection whose roots it cannot read; so does this.
    const bool loaded = (ca_file_.empty() || X509_STORE_load_file(store, ca_file_.c_str()) == 1) &&
                        (ca_path_.empty() || X509_STORE_load_path(store, ca_path_.c_str()) == 1) &&
                        (!extra_ || add_extra(store));
    ERR_clear_error();
    if (!loaded) {
      X509_STORE_free(store);
      return nullptr;
    }
    // The flags libcurl sets on the stores it makes itself.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    return store;
  }

  // The extra root may be among the system's already.
  bool add_extra(X509_STORE* store) const {
    if (X509_STORE_add_cert(store, extra_->certificate) == 1)
      return true;
    return ERR_GET_REASON(ERR_peek_last_error()) == X509_R_CERT_ALREADY_IN_HASH_TABLE;
  }

  const std::string ca_file_;
  const std::string ca_path_;
  const std::shared_ptr<const ExtraRoot> extra_;
  std::mutex mutex_;
  X509_STORE* store_ = nullptr;
};

// Runs for each new TLS connection, in place of libcurl's own reading of the roots.
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* user) {
  X509_STORE* store = static_cast<TrustStore*>(user)->get();
  if (store == nullptr)
    return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

// libcurl's built-in bundle or folder of roots, as a handle starts with it; empty for none.
std::string default_roots(CURL* easy, CURLINFO which) {
  char* path = nullptr;
  if (curl_easy_getinfo(easy, which, &path) != CURLE_OK || path == nullptr)
    return {};
  return path;
}

struct HttpClient::Impl {
  ClientSettings settings;
  // Null where libcurl's TLS library takes no store of ours: libcurl then reads the default
  // roots for each connection itself.
  std::unique_ptr<TrustStore> trust;
  // DNS answers and TLS sessions, shared by every handle.
  CURLSH* share = nullptr;
  // One lock per kind of shared data.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // The connection pool: idle handles, each keeping the connections it opened. libcurl does
  // not support one connection cache used by concurrent threads, so a handle serves one
  // exchange at a time and the last one returned is the next one taken.
  std::mutex idle_mutex;
  std::vector<CURL*> idle;

  ~Impl() {
    for (CURL* easy : idle)
      curl_easy_cleanup(easy);
    if (share != nullptr)
      curl_share_cleanup(share);
  }

  CURL* take_handle() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        CURL* easy = idle.back();
        idle.pop_back();
        return easy;
      }
    }
    return curl_easy_init();
  }

  // Forgets the exchange's options, which point into its stack frame; keeps the connections.
  void give_back(CURL* easy) {
    curl_easy_reset(easy);
    std::lock_guard lock(idle_mutex);
    idle.push_back(easy);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

const ClientSettings& HttpClient::settings() const {
  return impl_->settings;
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(
    ClientSettings settings, std::shared_ptr<const ExtraRoot> extra_root) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  impl->share = curl_share_init();
  if (impl->share == nullptr)
    return Error("cannot create the shared caches");
  CURLSH* share = impl->share;
  if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_USERDATA, impl.get()) != CURLSHE_OK) {
    return Error("cannot lock the shared caches");
  }
  for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (CURLSHcode code = curl_share_setopt(share, CURLSHOPT_SHARE, data); code != CURLSHE_OK) {
      return Error(fmt::format("cannot share caches: {}", curl_share_strerror(code)));
    }
  }
  std::unique_ptr<CURL, CurlDeleter> probe(curl_easy_init());
  if (!probe)
    return Error("cannot start libcurl");
  // Only some TLS back ends take a store of ours; the extra root needs one.
  if (CURLcode code = curl_easy_setopt(probe.get(), CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
      code == CURLE_OK) {
    impl->trust = std::make_unique<TrustStore>(default_roots(probe.get(), CURLINFO_CAINFO),
                                               default_roots(probe.get(), CURLINFO_CAPATH),
                                               std::move(extra_root));
  } else if (extra_root) {
    return Error(fmt::format("cannot add a trusted root: {}", curl_easy_strerror(code)));
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpOutcome HttpClient::perform(const HttpRequest& request, const ResponseHandler& handler) const {
  HttpOutcome outcome;
  if (request.bearer_token && !valid_header_value(*request.bearer_token)) {
    outcome.transfer = Error("the token holds a character that is not allowed in a header");
    return outcome;
  }
  if (request.url.find('\0') != std::string::npos) {
    outcome.transfer = Error("the URL holds a NUL character");
    return outcome;
  }
  struct Lease {
    Impl& impl;
    CURL* easy;
    ~Lease() {
      if (easy != nullptr)
        impl.give_back(easy);
    }
  } lease{*impl_, impl_->take_handle()};
  if (lease.easy == nullptr) {
    outcome.transfer = Error("cannot start libcurl");
    return outcome;
  }
  CURL* e = lease.easy;
  Exchange exchange{handler, e, request.follow_redirects, request.still_wanted};
  std::array<char, CURL_ERROR_SIZE> error_text{};
  const ClientSettings& settings = impl_->settings;

  curl_easy_setopt(e, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves TLS once a request has started over it.
  const bool started_secure =
      request.url.size() >= 8 &&
      fold_ascii_lower(std::string_view(request.url).substr(0, 8)) == "https://";
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, started_secure ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(settings.connect_timeout));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                   milliseconds(request.timeout.value_or(settings.request_timeout)));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(settings.idle_timeout.count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (impl_->trust) {
    // The client's own store replaces what libcurl would read for each connection.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, impl_->trust.get());
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
  if (request.still_wanted) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  std::unique_ptr<curl_slist, CurlDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
    return headers != nullptr;
  };
  if (request.bearer_token &&
      !add_header(fmt::format("Authorization: Bearer {}", *request.bearer_token))) {
    outcome.transfer = Error("out of memory");
    return outcome;
  }
  std::unique_ptr<curl_mime, CurlDeleter> mime;
  // Reserved up front: libcurl keeps pointers to the entries.
  std::vector<PartFeed> feeds;
  if (!request.form.empty()) {
    // Without this, large uploads wait up to a second for a "100 Continue" that many servers
    // never send.
    if (!add_header("Expect:")) {
      outcome.transfer = Error("out of memory");
      return outcome;
    }
    mime.reset(curl_mime_init(e));
    feeds.reserve(request.form.size());
    for (const FormPart& part : request.form) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      if (field == nullptr) {
        outcome.transfer = Error("out of memory");
        return outcome;
      }
      std::string name(part.name);
      curl_mime_name(field, name.c_str());
      if (part.reader != nullptr) {
        // An unknown size makes libcurl send the whole form chunked.
        auto& feed = feeds.emplace_back(PartFeed{exchange, *part.reader});
        curl_mime_data_cb(field, -1, &on_part_read, nullptr, nullptr, &feed);
      } else {
        curl_mime_data(field, reinterpret_cast<const char*>(part.data.data()), part.data.size());
      }
      if (!part.filename.empty())
        curl_mime_filename(field, std::string(part.filename).c_str());
      if (!part.content_type.empty())
        curl_mime_type(field, std::string(part.content_type).c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, mime.get());
  }
  if (headers)
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(e);
  outcome.status = exchange.head_done ? exchange.status : 0;
  if (exchange.handler_failure != nullptr) {
    outcome.transfer = Error(exchange.handler_failure);
  } else if (exchange.withdrawn) {
    outcome.transfer = Error("the exchange was stopped by its sender");
  } else if (exchange.aborted) {
    outcome.transfer = Error("the exchange was stopped by its receiver");
  } else if (code != CURLE_OK) {
    outcome.transfer = transfer_error(code, error_text.data());
  } else if (!exchange.head_done) {
    outcome.transfer = Error("no response");
  }
  return outcome;
}

}  // namespace talvane
