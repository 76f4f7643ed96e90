/*
 * Turns the argument list into a ServerOptions, starting from the defaults and stopping at the
 * first argument it cannot take. Options with a value go through a table from flag to setter; a
 * setter checks its text and writes straight into the result through a reference, so the table
 * must not outlive the call. The plain switches are handled in the loop itself. The certificate
 * and the key are joined after the loop, as they may come in either order.
 */
#include "server/options.h"

#include <charconv>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "platform/paths.h"
#include "server/recognizer.h"

namespace talvane::server {
namespace {

// Both bounds are included. from_chars accepts no leading space or sign for an unsigned type and
// reports an empty text or an overflow as an error; the check of the end pointer refuses
// leftovers, as in "12x".
Result<std::size_t> whole_number(const std::string& text, std::size_t low, std::size_t high) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return Error(fmt::format("expected a whole number from {} to {}, got \"{}\"", low, high, text));
  return value;
}

}  // namespace

// The defaults and limits in this text are written by hand, so a change to the settings' initial
// values or to the table below needs the same change here.
const char* const kServerUsage = R"(Usage: talvane-server [options]

A transcription server for talvane-helper: recognises speech with PocketSphinx and answers
GET /health, POST /v1/talvane and its streamed form POST /v1/talvane/stream; for other tools
also POST /v1/audio/transcriptions and GET /v1/models as OpenAI-compatible servers answer them
(the same token as a bearer credential; recordings as 16 kHz mono 16-bit WAV files). Prints
"listening <base URL>" once it serves; stops on SIGINT or SIGTERM.

  --host ADDRESS          address to listen on (default 127.0.0.1; another one only on purpose)
  --port N                port (default 8800; 0 picks a free one)
  --token-file PATH       file holding the access token; made with a random token, readable by
                          its owner only, when missing (default: server-token beside the helper's
                          configuration). The environment variable TALVANE_SERVER_TOKEN, when
                          set, gives the token instead.
  --cert FILE --key FILE  serve HTTPS with this PEM certificate chain and private key
  --model-dir DIR         PocketSphinx US English model folder (default: the distribution's)
  --recognizers N         uploads recognised at once, each recogniser about 100 MB (default 2)
  --max-audio-seconds N   longest recording accepted (default 120, the helper's own time limit
                          for an upload and its answer)
  --read-timeout S        longest time for a request's head to arrive, and longest wait for
                          more bytes of its body (default 10)
  --request-timeout S     longest time for a whole upload to arrive (default 120)
  --log-file PATH         write the log to this file (owner-only) instead of standard error;
                          past 4 MiB it is renamed PATH.1, replacing the one before, and a
                          fresh file begins
  --log-transcripts       write the recognised text into the log (off by default)
  --until-stdin-closes    also stop when standard input ends (for a program that starts this
                          server as its own and keeps the other end of a pipe open)
  --help                  this text
)";

// Follows the configuration file's folder, so it moves when that path does.
std::filesystem::path default_token_file() {
  return config_file_path().parent_path() / "server-token";
}

// An option given twice keeps its last value, since each setter overwrites the field.
Result<ServerOptions> parse_server_options(const std::vector<std::string>& args) {
  ServerOptions options;
  options.token_file = default_token_file();
  options.model_dir = default_model_dir();
  std::optional<std::filesystem::path> cert;
  std::optional<std::filesystem::path> key;

  using Setter = std::function<Status(const std::string&)>;
  // The setter keeps a reference to the field itself, not to this lambda's parameter, so it stays
  // valid after number_into returns.
  auto number_into = [](auto& field, std::size_t low, std::size_t high) {
    return [&field, low, high](const std::string& text) -> Status {
      auto value = whole_number(text, low, high);
      if (!value)
        return std::move(value).error();
      // The cast cannot lose anything as long as the upper bound given in the table fits the
      // field's type, as 65535 does for the port.
      field = static_cast<std::remove_reference_t<decltype(field)>>(*value);
      return {};
    };
  };
  // Zero is refused, so no timeout can be switched off this way; the longest is an hour.
  auto seconds_into = [](std::chrono::seconds& field) {
    return [&field](const std::string& text) -> Status {
      auto value = whole_number(text, 1, 3600);
      if (!value)
        return std::move(value).error();
      field = std::chrono::seconds(*value);
      return {};
    };
  };
  // Generic so that it serves both plain paths and optional ones; assigning to an optional also
  // marks it as given, which the checks after the loop depend on.
  auto path_into = [](auto& field) {
    return [&field](const std::string& text) -> Status {
      if (text.empty())
        return Error("expected a path");
      field = text;
      return {};
    };
  };
  // Flags that take a value. stream_lag and max_connections have no entry, so they keep their
  // defaults.
  const std::map<std::string, Setter> valued = {
      {"--host",
       [&](const std::string& text) -> Status {
         if (text.empty())
           return Error("expected an address");
         options.server.host = text;
         return {};
       }},
      {"--port", number_into(options.server.port, 0, 65535)},
      {"--token-file", path_into(options.token_file)},
      {"--cert", path_into(cert)},
      {"--key", path_into(key)},
      {"--model-dir", path_into(options.model_dir)},
      {"--log-file", path_into(options.log_file)},
      {"--recognizers", number_into(options.recognizers, 1, 16)},
      {"--max-audio-seconds", number_into(options.server.upload.max_audio_seconds, 1, 3600)},
      {"--read-timeout", seconds_into(options.server.read_timeout)},
      {"--request-timeout", seconds_into(options.server.request_timeout)},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--help") {
      // The loop goes on, so a mistake in a later argument is still reported.
      options.help = true;
    } else if (flag == "--log-transcripts") {
      options.server.upload.log_transcripts = true;
    } else if (flag == "--until-stdin-closes") {
      options.until_stdin_closes = true;
    } else if (const auto setter = valued.find(flag); setter != valued.end()) {
      // The argument after the flag is its value whatever it looks like, and the increment below
      // skips it in the loop. A flag is looked up whole, so "--port=9000" is an unknown option.
      if (i + 1 >= args.size())
        return Error("missing value after " + flag);
      if (Status set = setter->second(args[++i]); !set)
        return std::move(set).error().context(flag);
    } else {
      return Error("unknown option " + flag);
    }
  }
  // One without the other is refused, so the test of cert alone below is enough to read both.
  if (cert.has_value() != key.has_value())
    return Error("--cert and --key go together");
  if (cert)
    options.server.tls = TlsFiles{*cert, *key};
  return options;
}

}  // namespace talvane::server
