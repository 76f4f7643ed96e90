#include "core/config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::TempHome;

const std::string kDefaultUrl(kDefaultServerUrl);

std::string file_of(const Config& c) {
  return serialize_config(c).value();
}

Config with(std::string url, std::string token) {
  Config c = default_config();
  c.server_url = std::move(url);
  c.api_token = std::move(token);
  return c;
}

TEST(LoadOrDefault, MissingFileGivesDefaultsAndCreatesNothing) {
  TempHome home;
  const Config config = load_or_default();
  EXPECT_EQ(config, default_config());
  EXPECT_EQ(config.server_url, kDefaultUrl);
  EXPECT_TRUE(config.api_token.empty());
  EXPECT_FALSE(is_configured(config));
  EXPECT_FALSE(std::filesystem::exists(home.config_file()));
}

struct LoadCase {
  const char* name;
  std::string file;
  Config expected;
  bool rewritten;
};

std::vector<LoadCase> load_cases() {
  Config full = with("https://stt.example:8800", "tok");
  full.hotkey = "Right-Option";
  full.cleanup = true;
  full.cleanup_engine = "gemini";
  full.microphone = "USB Mic";
  full.launch_at_login = true;
  full.click_sound = true;

  Config engine_kept_as_written = with("https://h", "t");
  engine_kept_as_written.cleanup_engine = "gemini";

  const std::string legacy_http(kLegacyServerUrls[0]);
  const std::string legacy_private(kLegacyServerUrls[1]);
  const std::string legacy_private_upper = "HTTP" + legacy_private.substr(4);

  return {
      {"only url and token", "server_url = \"https://h\"\napi_token = \"t\"\n",
       with("https://h", "t"), false},
      {"every key", file_of(full), full, false},
      {"token missing", "server_url = \"https://h\"\nclick_sound = true\n", default_config(),
       false},
      {"url missing", "api_token = \"t\"\n", default_config(), false},
      {"string for a boolean", "server_url = \"https://h\"\napi_token = \"t\"\ncleanup = \"yes\"\n",
       default_config(), false},
      {"number for hotkey", "server_url = \"https://h\"\napi_token = \"t\"\nhotkey = 5\n",
       default_config(), false},
      {"syntax error", "server_url = \"https://h\napi_token = \"t\"\n", default_config(), false},
      {"duplicate key",
       "server_url = \"https://h\"\nserver_url = \"https://i\"\napi_token = \"t\"\n",
       default_config(), false},
      {"extra keys and tables ignored",
       "x = 1\nserver_url = \"https://h\"\napi_token = \"t\"\n[extra]\ny = [1, 2]\n",
       with("https://h", "t"), false},
      {"blanks and trailing slashes cleaned",
       "server_url = \" \\thttps://h:8800// \"\napi_token = \"t\"\ncleanup_engine = \" Google \"\n",
       [] {
         Config c = with("https://h:8800", "t");
         c.cleanup_engine = "gemini";
         return c;
       }(),
       true},
      {"empty url: default, not rewritten", "server_url = \"\"\napi_token = \"t\"\n",
       with(kDefaultUrl, "t"), false},
      {"blank url: default, rewritten", "server_url = \"   \"\napi_token = \"t\"\n",
       with(kDefaultUrl, "t"), true},
      {"slashes only: default, rewritten", "server_url = \"///\"\napi_token = \"t\"\n",
       with(kDefaultUrl, "t"), true},
      {"legacy address moves to https", "server_url = \"" + legacy_http + "\"\napi_token = \"t\"\n",
       with("https" + legacy_http.substr(4), "t"), true},
      {"legacy with trailing slash",
       "server_url = \"" + legacy_private + "/\"\napi_token = \"t\"\n",
       with("https" + legacy_private.substr(4), "t"), true},
      {"legacy in capitals not recognised",
       "server_url = \"" + legacy_private_upper + "\"\napi_token = \"t\"\n",
       with(legacy_private_upper, "t"), false},
      {"engine in capitals with blanks kept in the file",
       "server_url = \"https://h\"\napi_token = \"t\"\ncleanup_engine = \" GEMINI \"\n",
       engine_kept_as_written, false},
      {"unknown hotkey falls back",
       "server_url = \"https://h\"\napi_token = \"t\"\nhotkey = \"right_ctl\"\n",
       with("https://h", "t"), false},
      {"invalid utf-8", "server_url = \"https://h\xff\"\napi_token = \"t\"\n", default_config(),
       false},
      {"binary", std::string("\0\x01\x02server_url", 13), default_config(), false},
  };
}

TEST(LoadOrDefault, FollowsTheFileRules) {
  for (const auto& c : load_cases()) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.write_config(c.file);
    EXPECT_EQ(load_or_default(), c.expected);
    if (c.rewritten) {
      EXPECT_EQ(home.read_config(), file_of(c.expected));
    } else {
      EXPECT_EQ(home.read_config(), c.file);
    }
  }
}

TEST(NormalizeCleanupEngine, MapsEveryTextToLocalOrGemini) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {" GEMINI ", "gemini"},  {"GOOGLE", "gemini"},
      {"cloud", "gemini"},     {"\u00A0cloud\u3000", "gemini"},
      {"", "local"},           {"   ", "local"},
      {"LOCAL ", "local"},     {"openai", "local"},
      {"gemini pro", "local"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_cleanup_engine(c.text), c.expected) << c.text;
}

TEST(Save, WritesEightLinesOwnerOnlyAndLoadsBack) {
  TempHome home;
  Config config = with("https://stt.example:8800", "se\"cr\\et\n\ttoken");
  config.hotkey = "fn";
  config.cleanup = true;
  config.cleanup_engine = "gemini";
  config.microphone = "Mikrofon (USB) «2» \x1b";
  config.click_sound = true;
  ASSERT_TRUE(save(config).ok());

  EXPECT_EQ(home.read_config(),
            "server_url = \"https://stt.example:8800\"\n"
            "api_token = \"se\\\"cr\\\\et\\n\\ttoken\"\n"
            "hotkey = \"fn\"\n"
            "cleanup = true\n"
            "cleanup_engine = \"gemini\"\n"
            "microphone = \"Mikrofon (USB) «2» \\u001B\"\n"
            "launch_at_login = false\n"
            "click_sound = true\n");
  struct stat info {};
  ASSERT_EQ(stat(home.config_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(load_or_default(), config);
}

TEST(Save, DropsUnknownKeysAndOverwritesABrokenFile) {
  TempHome home;
  home.write_config("server_url = \"https://h\"\napi_token = \"t\"\n# note\nextra = 1\n");
  Config config = load_or_default();
  config.click_sound = true;
  ASSERT_TRUE(save(config).ok());
  EXPECT_EQ(home.read_config(), file_of(config));

  home.write_config("server_url = broken");
  Config fresh = load_or_default();
  fresh.microphone = "Built-in";
  ASSERT_TRUE(save(fresh).ok());
  EXPECT_EQ(load_or_default(), fresh);
}

TEST(Save, KeepsASymbolicLinkAndWritesItsTarget) {
  TempHome home;
  const auto dotfiles = home.path() / "dotfiles";
  std::filesystem::create_directories(dotfiles);
  std::filesystem::create_directories(home.config_file().parent_path());
  const auto target = dotfiles / "talvane.toml";
  std::filesystem::create_symlink(target, home.config_file());

  Config config = with("https://h", "t");
  ASSERT_TRUE(save(config).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(home.config_file()));
  EXPECT_EQ(home.read_config(), file_of(config));
  EXPECT_EQ(load_or_default(), config);
}

TEST(Save, ReportsTheFailedStep) {
  TempHome home;
  // A file where the folder should be: the folder cannot be made (no context added).
  std::filesystem::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config" / "talvane") << "";
  const auto blocked = save(default_config());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().chain().size(), 1u);

  // A folder where the file should be: the folder exists, the write fails.
  std::filesystem::remove(home.path() / ".config" / "talvane");
  std::filesystem::create_directories(home.config_file() / "occupied");
  const auto unwritable = save(default_config());
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().outermost(), "write " + home.config_file().string());
  EXPECT_EQ(unwritable.error().chain().size(), 2u);
}

TEST(LoadOrDefault, IgnoresFilesThatAreNotRegular) {
  TempHome home;
  std::filesystem::create_directories(home.config_file().parent_path());
  ASSERT_EQ(mkfifo(home.config_file().c_str(), 0600), 0);
  EXPECT_EQ(load_or_default(), default_config());  // must not block on the FIFO
}

TEST(LoadOrDefault, IgnoresAHugeFile) {
  TempHome home;
  std::string text = "server_url = \"https://h\"\napi_token = \"t\"\n";
  text += "pad = \"" + std::string(2 << 20, 'x') + "\"\n";
  home.write_config(text);
  EXPECT_EQ(load_or_default(), default_config());
}

TEST(LoadOrDefault, HonoursXdgConfigHome) {
  TempHome home;
  const auto elsewhere = home.path() / "xdg";
  setenv("XDG_CONFIG_HOME", elsewhere.c_str(), 1);
  EXPECT_EQ(config_path(), elsewhere / "talvane" / "config.toml");
  ASSERT_TRUE(save(with("https://x", "y")).ok());
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "talvane" / "config.toml"));
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(config_path(), home.config_file());
}

}  // namespace
}  // namespace talvane
