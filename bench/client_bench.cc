// Client overhead per upload to a local server: a warm pooled connection against a fresh
// connection (a new client) for every upload, and one client whose server closes each
// connection, over HTTP and HTTPS. Prints the ratios of the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/net/client.h"
#include "core/net/http_client.h"
#include "support/http/test_certs.h"
#include "support/http/test_server.h"

namespace {

using talvane::testing::Reply;
using talvane::testing::TestCa;
using talvane::testing::TestServer;

constexpr const char* kAnswer =
    R"({"raw":"a","text":"A.","cleaned":false,"stt_ms":1,"cleanup_ms":0})";

const TestCa& ca() {
  static const TestCa authority("Talvane Bench CA");
  return authority;
}

TestServer& server(bool tls) {
  static TestServer* plain = [] {
    auto* s = new TestServer();
    s->on("/v1/talvane", Reply(200, kAnswer));
    s->on("/closing/v1/talvane", Reply(200, kAnswer).with_header("Connection", "close"));
    return s;
  }();
  static TestServer* secure = [] {
    auto* s = new TestServer(ca().issue({"127.0.0.1"}));
    s->on("/v1/talvane", Reply(200, kAnswer));
    s->on("/closing/v1/talvane", Reply(200, kAnswer).with_header("Connection", "close"));
    return s;
  }();
  return tls ? *secure : *plain;
}

std::shared_ptr<talvane::HttpClient> new_client() {
  auto root = talvane::parse_extra_root(ca().pem());
  return talvane::HttpClient::create(talvane::default_client_settings(), root.value()).value();
}

// One second of 16 kHz audio.
const std::vector<std::uint8_t> kWav(32044, 0x20);

void upload(benchmark::State& state, const talvane::HttpClient& client, bool tls,
            const char* base = "") {
  auto answer = talvane::talvane(client, server(tls).url() + base, "token", kWav, false, "local");
  if (!answer.ok())
    state.SkipWithError(answer.error().to_string().c_str());
}

void BM_UploadWarm(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  auto client = new_client();
  upload(state, *client, tls);  // opens the connection the loop reuses
  for (auto _ : state)
    upload(state, *client, tls);
}
BENCHMARK(BM_UploadWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_UploadFresh(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  for (auto _ : state) {
    auto client = new_client();
    upload(state, *client, tls);
  }
}
BENCHMARK(BM_UploadFresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One client whose server closes the connection after each answer, as talvane-server does.
void BM_UploadServerCloses(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  auto client = new_client();
  upload(state, *client, tls, "/closing");
  for (auto _ : state)
    upload(state, *client, tls, "/closing");
}
BENCHMARK(BM_UploadServerCloses)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        micros[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> micros;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  for (const char* arg : {"0", "1"}) {
    const std::string warm = std::string("BM_UploadWarm/") + arg;
    const std::string fresh = std::string("BM_UploadFresh/") + arg;
    const std::string closes = std::string("BM_UploadServerCloses/") + arg;
    if (collector.micros.count(warm) && collector.micros.count(fresh) &&
        collector.micros.count(closes)) {
      std::printf(
          "%s upload: warm %.0f us, fresh connection %.0f us, fresh/warm %.2fx, server closing "
          "each connection %.0f us\n",
          arg[0] == '1' ? "HTTPS" : "HTTP", collector.micros[warm], collector.micros[fresh],
          collector.micros[fresh] / collector.micros[warm], collector.micros[closes]);
    }
  }
  benchmark::Shutdown();
  return 0;
}
