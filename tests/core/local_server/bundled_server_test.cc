#include "core/local_server/bundled_server.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/local_server/first_configuration.h"
#include "platform/paths.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::read_file;
using testing::TempHome;

struct PortCase {
  const char* what;
  const char* url;
  const char* token;
  std::optional<std::string> stored;
  std::optional<std::uint16_t> port;
};

class BundledPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(BundledPort, OnlyTheLoopbackAddressWithTheStoredTokenNamesTheBundledServer) {
  const PortCase& c = GetParam();
  Config config;
  config.server_url = c.url;
  config.api_token = c.token;
  EXPECT_EQ(bundled_port(config, c.stored), c.port);
}

INSTANTIATE_TEST_SUITE_P(
    LocalServer, BundledPort,
    ::testing::Values(PortCase{"Bundled", "http://127.0.0.1:8800", "abc", "abc", 8800},
                      PortCase{"OtherPort", "http://127.0.0.1:41234", "abc", "abc", 41234},
                      PortCase{"OtherToken", "http://127.0.0.1:8800", "abc", "abd", std::nullopt},
                      PortCase{"NothingStored", "http://127.0.0.1:8800", "abc", std::nullopt,
                               std::nullopt},
                      // A blank token never matches a missing one.
                      PortCase{"BlankBoth", "http://127.0.0.1:8800", "", "", std::nullopt},
                      PortCase{"Https", "https://127.0.0.1:8800", "abc", "abc", std::nullopt},
                      PortCase{"Localhost", "http://localhost:8800", "abc", "abc", std::nullopt},
                      PortCase{"OtherHost", "http://10.0.0.2:8800", "abc", "abc", std::nullopt},
                      PortCase{"WithPath", "http://127.0.0.1:8800/v1", "abc", "abc", std::nullopt},
                      PortCase{"NoPort", "http://127.0.0.1:", "abc", "abc", std::nullopt},
                      PortCase{"PortZero", "http://127.0.0.1:0", "abc", "abc", std::nullopt},
                      PortCase{"LeadingZero", "http://127.0.0.1:08800", "abc", "abc", std::nullopt},
                      PortCase{"TooLarge", "http://127.0.0.1:65536", "abc", "abc", std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

void touch(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n";
}

TEST(FindServerProgram, BesideTheUtilityThenTheBuildTreeThenTheInstallPrefix) {
  const TempHome home;
  const std::filesystem::path root = home.path() / "tree";
  const std::filesystem::path helper = root / "src/app/talvane-helper";
  const std::filesystem::path prefix = root / "prefix/bin";
  touch(helper);
  EXPECT_EQ(find_server_program(helper, prefix), std::nullopt);
  touch(prefix / "talvane-server");
  EXPECT_EQ(find_server_program(helper, prefix), prefix / "talvane-server");
  touch(root / "src/server/talvane-server");
  EXPECT_EQ(find_server_program(helper, prefix), root / "src/server/talvane-server");
  touch(root / "src/app/talvane-server");
  EXPECT_EQ(find_server_program(helper, prefix), root / "src/app/talvane-server");
  // A folder of that name is no program.
  std::filesystem::remove(root / "src/app/talvane-server");
  std::filesystem::create_directories(root / "src/app/talvane-server");
  EXPECT_EQ(find_server_program(helper, prefix), root / "src/server/talvane-server");
}

TEST(ConfiguredBundledServer, FollowsTheConfigurationFileAndTheTokenFile) {
  const TempHome home;
  const std::filesystem::path program = home.path() / "bin/talvane-server";
  home.write_config("server_url = \"http://127.0.0.1:9001/\"\napi_token = \"t0k\"\n");
  EXPECT_EQ(configured_bundled_server(program), std::nullopt) << "no token stored yet";

  std::ofstream(server_token_file()) << "t0k\n";
  const auto server = configured_bundled_server(program);
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->program, program);
  EXPECT_EQ(server->port, 9001);
  EXPECT_EQ(server->token_file, config_file_path().parent_path() / "server-token");
  EXPECT_EQ(server->log_file, log_file_path().parent_path() / "talvane-server.log");
  EXPECT_EQ(configured_bundled_server(std::nullopt), std::nullopt) << "no program, no server";

  home.write_config("server_url = \"https://talvane.example:8800\"\napi_token = \"t0k\"\n");
  EXPECT_EQ(configured_bundled_server(program), std::nullopt);
}

TEST(WriteBundledConfiguration, AFreshTokenOwnerOnlyTheConfigurationAndTheWelcomeMarker) {
  const TempHome home;
  ASSERT_TRUE(write_bundled_configuration(8800).ok());

  const auto token = read_stored_token(server_token_file());
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->size(), 64U);
  EXPECT_EQ(std::filesystem::status(server_token_file()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(load_or_default(), bundled_configuration(8800, *token));
  EXPECT_EQ(configured_bundled_server(home.path() / "talvane-server")->port, 8800);
  EXPECT_TRUE(take_welcome_marker());
  EXPECT_FALSE(take_welcome_marker()) << "the welcome form opens once";
}

TEST(WriteBundledConfiguration, KeepsAStoredToken) {
  const TempHome home;
  home.write_config("server_url = \"x\"\napi_token = \"y\"\n");
  std::filesystem::remove(config_file_path());
  std::ofstream(server_token_file()) << "kept-token\n";
  ASSERT_TRUE(write_bundled_configuration(8800).ok());
  EXPECT_EQ(load_or_default().api_token, "kept-token");
  EXPECT_EQ(read_file(server_token_file()), "kept-token\n");
}

}  // namespace
}  // namespace talvane
