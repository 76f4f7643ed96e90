// The server's command line: defaults, each setting, and the mistakes it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/options.h"
#include "support/temp_home.h"

namespace talvane::server {
namespace {

using Args = std::vector<std::string>;

TEST(ServerOptionsTest, DefaultsListenOnLoopbackWithTheDistributionsModel) {
  talvane::testing::TempHome home;
  auto options = parse_server_options({});
  ASSERT_TRUE(options.ok()) << options.error().to_string();
  EXPECT_EQ(options->server.host, "127.0.0.1");
  EXPECT_EQ(options->server.port, 8800);
  EXPECT_FALSE(options->server.tls);
  EXPECT_EQ(options->token_file, home.path() / ".config" / "talvane" / "server-token");
  EXPECT_EQ(options->model_dir, "/usr/share/pocketsphinx/model/en-us");
  EXPECT_EQ(options->recognizers, 2u);
  EXPECT_EQ(options->server.upload.max_audio_seconds, 120u) << "the helper's time limit";
  EXPECT_FALSE(options->server.upload.log_transcripts);
  EXPECT_FALSE(options->until_stdin_closes);
  EXPECT_FALSE(options->help);
}

TEST(ServerOptionsTest, TakesEverySetting) {
  auto options = parse_server_options({"--host",
                                       "0.0.0.0",
                                       "--port",
                                       "0",
                                       "--token-file",
                                       "/tmp/t",
                                       "--cert",
                                       "c.pem",
                                       "--key",
                                       "k.pem",
                                       "--model-dir",
                                       "/models",
                                       "--recognizers",
                                       "3",
                                       "--max-audio-seconds",
                                       "60",
                                       "--read-timeout",
                                       "4",
                                       "--request-timeout",
                                       "30",
                                       "--log-transcripts",
                                       "--log-file",
                                       "/logs/server.log",
                                       "--until-stdin-closes"});
  ASSERT_TRUE(options.ok()) << options.error().to_string();
  EXPECT_EQ(options->server.host, "0.0.0.0");
  EXPECT_EQ(options->server.port, 0);
  EXPECT_EQ(options->token_file, "/tmp/t");
  EXPECT_EQ(options->log_file, std::filesystem::path("/logs/server.log"));
  ASSERT_TRUE(options->server.tls);
  EXPECT_EQ(options->server.tls->certificate, "c.pem");
  EXPECT_EQ(options->server.tls->key, "k.pem");
  EXPECT_EQ(options->model_dir, "/models");
  EXPECT_EQ(options->recognizers, 3u);
  EXPECT_EQ(options->server.upload.max_audio_seconds, 60u);
  EXPECT_EQ(options->server.read_timeout, std::chrono::seconds(4));
  EXPECT_EQ(options->server.request_timeout, std::chrono::seconds(30));
  EXPECT_TRUE(options->server.upload.log_transcripts);
  EXPECT_TRUE(options->until_stdin_closes);
}

TEST(ServerOptionsTest, RefusesMistakes) {
  struct Case {
    Args args;
    const char* error;
  };
  const Case cases[] = {
      {{"--token", "abc"}, "unknown option --token"},
      {{"--port"}, "missing value after --port"},
      {{"--port", "65536"}, "--port: expected a whole number from 0 to 65535, got \"65536\""},
      {{"--port", "-1"}, "--port: expected a whole number from 0 to 65535, got \"-1\""},
      {{"--port", "80x"}, "--port: expected a whole number from 0 to 65535, got \"80x\""},
      {{"--recognizers", "0"}, "--recognizers: expected a whole number from 1 to 16, got \"0\""},
      {{"--read-timeout", ""}, "--read-timeout: expected a whole number from 1 to 3600, got \"\""},
      {{"--host", ""}, "--host: expected an address"},
      {{"--cert", "c.pem"}, "--cert and --key go together"},
      {{"--key", "k.pem"}, "--cert and --key go together"},
  };
  for (const Case& c : cases) {
    auto options = parse_server_options(c.args);
    ASSERT_FALSE(options.ok()) << c.error;
    EXPECT_EQ(options.error().to_string(), c.error);
  }
}

}  // namespace
}  // namespace talvane::server
