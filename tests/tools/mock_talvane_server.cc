// mock_talvane_server: a stand-in transcription server for end-to-end tests, on 127.0.0.1.
//
// Options:
//   --port N             listen on port N; 0 (the default) picks a free port
//   --https FILE         speak HTTPS with a certificate for 127.0.0.1 and localhost, issued by a
//                        CA made at start-up whose PEM is written to FILE
//   --cert FILE --key FILE
//                        speak HTTPS with this PEM certificate and private key instead (a CA
//                        that a utility was built to trust, see TALVANE_CA_PEM)
//   --close              close every connection after its answer, as talvane-server does
//   --transcript TEXT    the transcript every upload gets (default "hello from the mock")
//   --cleanup-error TEXT report this clean-up failure in every answer
//   --wav-dir DIR        save each upload's WAV as DIR/upload-<n>.wav (n from 1), DIR created
//   --fail MODE          uploads fail: "status:CODE" answers CODE with a JSON error body,
//                        "slow:MS" waits MS milliseconds first, "broken" breaks the body off,
//                        "bad-json" answers 200 with a body that is not JSON, "no-speech"
//                        answers empty "text" and "raw", "huge:BYTES" answers 200 with a body
//                        of BYTES bytes (announced, made while sent), "endless" answers 200 with
//                        a body that never ends (it stops when the client hangs up)
//   --error-body TEXT    the body of "status:CODE" answers instead of the JSON error
//   --health-status CODE the status of GET <any path>/health (default 200); a 3xx status
//                        redirects to <path>/moved/health, which answers 200
//   --stream PATH        take streamed uploads: the health answer is the JSON object
//                        {"status":"ok","stream":PATH}, and POST <any path>PATH is taken as
//                        the upload is
//   --health-delay MS    GET …/health answers only after MS milliseconds (a server that does
//                        not answer the utility's start-up check in time)
//   --openai             behave as an OpenAI-compatible server instead: POST
//                        <any path>/v1/audio/transcriptions takes the upload (parts "file" and
//                        "model") and answers {"text": TRANSCRIPT}, GET <any path>/v1/models
//                        lists one model, and there is no /health (404)
//
// Output on standard output, flushed line by line: first "listening <base URL>", then one
// line per request: "<method> <target> -> <status>", followed for uploads by
// " wav=<bytes>", with --openai " model=<model>", and with --wav-dir " saved=<path>". Runs until
// SIGINT or SIGTERM.
//
// Endpoints: POST <any path>/v1/talvane takes the multipart upload (part "file" holds the
// WAV) and answers with the JSON transcript record; every other path answers 404.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <openssl/pem.h>
#include <nlohmann/json.hpp>

#include "support/http/multipart.h"
#include "support/http/test_certs.h"
#include "support/http/test_server.h"

namespace {

using talvane::testing::RecordedRequest;
using talvane::testing::Reply;

struct Options {
  int port = 0;
  std::optional<std::string> https_ca_file;
  std::optional<std::string> cert_file;
  std::optional<std::string> key_file;
  bool close = false;
  std::string transcript = "hello from the mock";
  std::optional<std::string> cleanup_error;
  std::optional<std::filesystem::path> wav_dir;
  std::string fail;
  std::optional<std::string> error_body;
  int health_status = 200;
  std::optional<std::string> stream_path;
  int health_delay_ms = 0;
  bool openai = false;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "mock_talvane_server: " << problem
            << "\nsee the top of tests/tools/mock_talvane_server.cc for the options\n";
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--openai") {
      options.openai = true;
      continue;
    }
    if (flag == "--close") {
      options.close = true;
      continue;
    }
    if (i + 1 >= argc)
      usage("missing value after " + flag);
    const std::string value = argv[++i];
    try {
      if (flag == "--port") {
        options.port = std::stoi(value);
      } else if (flag == "--https") {
        options.https_ca_file = value;
      } else if (flag == "--cert") {
        options.cert_file = value;
      } else if (flag == "--key") {
        options.key_file = value;
      } else if (flag == "--transcript") {
        options.transcript = value;
      } else if (flag == "--cleanup-error") {
        options.cleanup_error = value;
      } else if (flag == "--wav-dir") {
        options.wav_dir = value;
      } else if (flag == "--fail") {
        options.fail = value;
        if (value.starts_with("huge:"))
          static_cast<void>(std::stoull(value.substr(5)));
      } else if (flag == "--error-body") {
        options.error_body = value;
      } else if (flag == "--health-status") {
        options.health_status = std::stoi(value);
      } else if (flag == "--stream") {
        options.stream_path = value;
      } else if (flag == "--health-delay") {
        options.health_delay_ms = std::stoi(value);
      } else {
        usage("unknown option " + flag);
      }
    } catch (const std::exception&) {
      usage("bad value for " + flag + ": " + value);
    }
  }
  if (options.cert_file.has_value() != options.key_file.has_value())
    usage("--cert and --key go together");
  const std::string& fail = options.fail;
  if (!fail.empty() && !fail.starts_with("status:") && !fail.starts_with("slow:") &&
      !fail.starts_with("huge:") && fail != "broken" && fail != "bad-json" && fail != "no-speech" &&
      fail != "endless") {
    usage("unknown failure mode " + fail);
  }
  return options;
}

std::mutex output_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << std::endl;
}

class Mock {
 public:
  explicit Mock(Options options) : options_(std::move(options)) {}

  Reply upload(const RecordedRequest& request) {
    std::string line = request.method + " " + request.target;
    auto parts = talvane::testing::split_multipart(request.header("Content-Type").value_or(""),
                                                   request.body);
    const talvane::testing::MultipartPart* file = nullptr;
    std::string cleanup = "false";
    std::string engine = "local";
    std::string model;
    if (parts) {
      for (const auto& part : *parts) {
        if (part.name == "file")
          file = &part;
        if (part.name == "model")
          model = part.data;
        if (part.name == "cleanup")
          cleanup = part.data;
        if (part.name == "cleanup_engine")
          engine = part.data;
      }
    }
    Reply reply;
    if (request.method != "POST" || file == nullptr) {
      reply.status = 400;
      reply.body = R"({"detail":"expected a multipart upload with a file part"})";
      print_line(line + " -> 400");
      return reply;
    }
    line += " wav=" + std::to_string(file->data.size());
    if (options_.openai)
      line += " model=" + model;
    if (options_.wav_dir)
      line += " saved=" + save(file->data).string();

    nlohmann::json answer = {
        {"raw", options_.transcript},
        {"text", options_.transcript},
        {"cleaned", cleanup == "true"},
        {"stt_ms", 5},
        {"cleanup_ms", cleanup == "true" ? 3 : 0},
        {"cleanup_error", nullptr},
        {"cleanup_engine", engine},
    };
    if (options_.cleanup_error)
      answer["cleanup_error"] = *options_.cleanup_error;
    if (options_.openai)
      answer = {{"text", options_.transcript}};
    reply.body = answer.dump();
    const std::string& fail = options_.fail;
    if (fail.starts_with("status:")) {
      reply.status = std::stoi(fail.substr(7));
      reply.body = options_.error_body.value_or(R"({"detail":"mock failure"})");
    } else if (fail.starts_with("slow:")) {
      reply.delay = std::chrono::milliseconds(std::stoi(fail.substr(5)));
    } else if (fail == "broken") {
      reply.break_after = reply.body.size() / 2;
    } else if (fail.starts_with("huge:")) {
      reply = Reply(200, R"({"raw":")").repeated_to(std::stoull(fail.substr(5)));
    } else if (fail == "endless") {
      reply = Reply(200, R"({"raw":")").endless();
    } else if (fail == "bad-json") {
      reply.body = "this is not JSON";
    } else if (fail == "no-speech") {
      answer["raw"] = "";
      answer["text"] = "";
      reply.body = answer.dump();
    }
    print_line(line.insert(request.method.size() + 1 + request.target.size(),
                           " -> " + std::to_string(reply.status)));
    return reply;
  }

  Reply health(const RecordedRequest& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    const bool moved = path.ends_with("/moved/health");
    const int status = moved ? 200 : options_.health_status;
    print_line(request.method + " " + request.target + " -> " + std::to_string(status));
    Reply reply(status, "ok", "text/plain");
    if (options_.stream_path) {
      reply =
          Reply(status, nlohmann::json{{"status", "ok"}, {"stream", *options_.stream_path}}.dump());
    }
    reply.delay = std::chrono::milliseconds(options_.health_delay_ms);
    if (status >= 300 && status < 400) {
      const std::string base = path.substr(0, path.size() - std::string("/health").size());
      return std::move(reply).with_header("Location", base + "/moved/health");
    }
    return reply;
  }

 private:
  std::filesystem::path save(const std::string& wav) {
    std::lock_guard lock(mutex_);
    std::filesystem::create_directories(*options_.wav_dir);
    auto path = *options_.wav_dir / ("upload-" + std::to_string(++saved_) + ".wav");
    std::ofstream(path, std::ios::binary)
        .write(wav.data(), static_cast<std::streamsize>(wav.size()));
    return path;
  }

  Options options_;
  std::mutex mutex_;
  int saved_ = 0;
};

// A certificate and its key from PEM files; ends the program when either cannot be read.
talvane::testing::TlsIdentity read_identity(const std::string& cert_file,
                                            const std::string& key_file) {
  talvane::testing::TlsIdentity identity;
  if (std::FILE* file = std::fopen(cert_file.c_str(), "r")) {
    identity.certificate.reset(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
  }
  if (std::FILE* file = std::fopen(key_file.c_str(), "r")) {
    identity.key.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
  }
  if (!identity.certificate || !identity.key)
    usage("cannot read the certificate " + cert_file + " or the key " + key_file);
  return identity;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);

  // Signals are taken by sigwait below, not by whichever server thread runs.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::optional<talvane::testing::TestCa> ca;
  std::optional<talvane::testing::TestServer> server;
  if (options.cert_file) {
    server.emplace(read_identity(*options.cert_file, *options.key_file), options.port);
  } else if (options.https_ca_file) {
    ca.emplace("Talvane Mock CA");
    std::ofstream(*options.https_ca_file) << ca->pem();
    server.emplace(ca->issue({"127.0.0.1", "localhost"}), options.port);
  } else {
    server.emplace(options.port);
  }

  // Any path ending in the endpoint, so base URLs with a path work too.
  Mock mock(options);
  auto answer = [&mock, &options](const RecordedRequest& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (options.openai) {
      if (path.ends_with("/v1/audio/transcriptions"))
        return mock.upload(request);
      if (path.ends_with("/v1/models")) {
        print_line(request.method + " " + request.target + " -> 200");
        return Reply(200, R"({"object":"list","data":[{"id":"whisper-1","object":"model"}]})");
      }
    } else {
      if (path.ends_with("/v1/talvane") ||
          (options.stream_path && path.ends_with(*options.stream_path))) {
        return mock.upload(request);
      }
      if (path.ends_with("/health"))
        return mock.health(request);
    }
    print_line(request.method + " " + request.target + " -> 404");
    return Reply(404, "not found", "text/plain");
  };
  server->on_any([&answer, &options](const RecordedRequest& request) {
    Reply reply = answer(request);
    if (options.close)
      return std::move(reply).with_header("Connection", "close");
    return reply;
  });
  print_line("listening " + server->url());

  int received = 0;
  sigwait(&signals, &received);
  server->stop();
  return 0;
}
