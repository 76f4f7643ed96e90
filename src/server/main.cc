// talvane-server: the local transcription server. See kServerUsage for its command line.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/ansicolor_sink.h>

#include "core/base/text.h"
#include "core/config/cleartext_server.h"
#include "core/log/log.h"
#include "core/log/log_file_sink.h"
#include "server/descriptors.h"
#include "server/http_server.h"
#include "server/options.h"
#include "server/recognizer.h"
#include "server/token.h"

namespace {

using namespace talvane;
using namespace talvane::server;

// To the file when one is given (and can be opened), else to standard error.
void start_logging(const std::optional<std::filesystem::path>& file) {
  // The value is matched exactly: when it is unset, empty or another word such as "ALWAYS", the
  // choice of colours is left to spdlog's automatic mode.
  const char* style = std::getenv(kLogStyleVariable);
  const std::string chosen = style != nullptr ? style : "";
  const auto mode = chosen == "always"  ? spdlog::color_mode::always
                    : chosen == "never" ? spdlog::color_mode::never
                                        : spdlog::color_mode::automatic;
  const char* filter = std::getenv(kLogFilterVariable);
  spdlog::sink_ptr sink;
  if (file) {
    make_log_folder(*file);
    sink = LogFileSink::open(*file, kLogFileLimit, mode);
  }
  // Remembered before the sink is moved away below, since the moved-from pointer can no longer
  // tell which of the two was chosen.
  const bool to_file = sink != nullptr;
  if (!to_file)
    sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode);
  // Installed before the warning about the file, so that the warning itself reaches standard
  // error.
  install_log_sink(std::move(sink), spdlog::level::info, filter != nullptr ? filter : "");
  if (file && !to_file)
    logger(kLogServer)->warn("cannot open the log file {}; logging here instead", file->string());
}

// The environment variable wins over the token file, and a blank one counts as unset, so the file
// is then read or made. The log names the source, not the token.
Result<std::string> access_token(const ServerOptions& options) {
  if (const char* given = std::getenv(kTokenVariable); given != nullptr && !is_blank(given)) {
    logger(kLogServer)->info("access token from {}", kTokenVariable);
    return std::string(trim_unicode(given));
  }
  logger(kLogServer)->info("access token from {}", options.token_file.string());
  return load_or_create_token_file(options.token_file);
}

// Turns the end of standard input into the stop signal that the main thread waits for.
void stop_when_stdin_closes() {
  // Detached, because the read can block for as long as the other end stays open, and a join at
  // shutdown would wait for it.
  std::thread([] {
    char byte;
    ssize_t got = 0;
    // Bytes that arrive are thrown away. An interrupted read is tried again, while the end of
    // input or another error leaves the loop.
    do {
      got = ::read(STDIN_FILENO, &byte, 1);
    } while (got > 0 || (got < 0 && errno == EINTR));
    logger(kLogServer)->info("standard input ended: the program that started this server is gone");
    ::kill(::getpid(), SIGTERM);
  }).detach();
}

// Returns the process's exit status: 1 when the token, the models or the start of the server
// fails, 0 after a stop signal.
int serve(const ServerOptions& options) {
  auto* log = logger(kLogServer);
  const std::size_t open_files = raise_open_files_limit();
  ServerSettings settings = options.server;
  settings.max_connections = connection_budget(settings.max_connections);
  log->info("open files allowed: {}; connections held at once: {}", open_files,
            settings.max_connections);
  auto token = access_token(options);
  if (!token) {
    log->error("{}", token.error());
    return 1;
  }
  log->info("loading {} recogniser(s) from {}", options.recognizers, options.model_dir.string());
  auto recognizers = RecognizerPool::load(model_paths_in(options.model_dir), options.recognizers);
  if (!recognizers) {
    log->error("{}", recognizers.error());
    return 1;
  }
  // The server is handed the pool by reference and is declared after it, so on return it is
  // destroyed first and the recognisers outlive it.
  auto server = TalvaneServer::start(settings, TokenCheck(*token), **recognizers);
  if (!server) {
    log->error("{}", server.error());
    return 1;
  }
  log->info("listening on {}", (*server)->url());
  if (sends_token_in_clear((*server)->url()))
    log->warn(
        "{} is not the loopback and there is no TLS: the token and the recordings cross "
        "the network in the clear",
        options.server.host);
  // The flush of endl matters: standard output into a pipe is buffered, and a program waiting for
  // this line would otherwise not see it yet.
  std::cout << "listening " << (*server)->url() << std::endl;
  if (options.until_stdin_closes)
    stop_when_stdin_closes();

  // The same two signals that main blocked. One that arrives before sigwait, for example because
  // standard input had already ended, stays pending and is taken at once.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  int received = 0;
  sigwait(&stop_signals, &received);
  log->info("stopping on signal {}", received);
  (*server)->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_server_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "talvane-server: " << options.error().to_string() << "\n(see --help)\n";
    return 2;
  }
  // Reached only after the whole command line was accepted: "--help --bogus" ends with status 2
  // instead of printing the usage.
  if (options->help) {
    std::cout << kServerUsage;
    return 0;
  }
  // Before any thread starts, so that every thread inherits it: the stop signals wait for
  // sigwait, and a peer that hangs up mid-answer is an error of that write, not the process's end.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  start_logging(options->log_file);
  return serve(*options);
}
