#include "core/config/config.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "fakes/log_capture.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::TempHome;

const std::string kDefaultUrl(kDefaultServerUrl);

using testing::read_file;

std::filesystem::perms mode_of(const std::filesystem::path& file) {
  return std::filesystem::status(file).permissions() & std::filesystem::perms::all;
}

std::string repeated(std::string_view part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i)
    text += part;
  return text;
}

// Runs `work` on a thread with the 512 KiB stack that macOS gives secondary threads; the
// worker and click threads load the configuration too.
void on_small_stack(std::function<void()> work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* job) -> void* {
                  (*static_cast<std::function<void()>*>(job))();
                  return nullptr;
                },
                &work),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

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

  Config openai = with("https://h", "t");
  openai.server_api = "openai";
  openai.model = "large-v3";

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
      {"blanks between slashes cleaned in one load",
       "server_url = \"https://h/ /\"\napi_token = \"t\"\n", with("https://h", "t"), true},
      {"blanks and slashes alternating, unicode blanks too",
       "server_url = \"https://h:8800 /\u00a0/ / \"\napi_token = \"t\"\n",
       with("https://h:8800", "t"), true},
      {"legacy address behind a blank and slashes",
       "server_url = \"" + legacy_http + "/ /\"\napi_token = \"t\"\n",
       with("https" + legacy_http.substr(4), "t"), true},
      {"nested extra tables within bounds still load",
       "server_url = \"https://h\"\napi_token = \"t\"\n[a.b.c]\nd.e = [[1.5, 2.5], {f.g = 3}]\n",
       with("https://h", "t"), false},
      {"dots and brackets inside strings and comments do not count",
       "server_url = \"https://h\"\napi_token = '" + std::string(500, '.') + "' # " +
           std::string(500, '[') + "\nmicrophone = \"\"\"" + std::string(500, '{') + "\"\"\"\n",
       [] {
         Config c = with("https://h", std::string(500, '.'));
         c.microphone = std::string(500, '{');
         return c;
       }(),
       false},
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
      {"openai server and its model",
       "server_url = \"https://h\"\napi_token = \"t\"\nserver_api = \" OpenAI \"\n"
       "model = \" large-v3 \"\n",
       openai, false},
      {"unknown server kind is talvane, blank model the default",
       "server_url = \"https://h\"\napi_token = \"t\"\nserver_api = \"whisper\"\n"
       "model = \" \"\n",
       with("https://h", "t"), false},
      {"number for model", "server_url = \"https://h\"\napi_token = \"t\"\nmodel = 1\n",
       default_config(), false},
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

TEST(Save, WritesTheServerKindAndModelOnlyWhenNotTheDefaults) {
  TempHome home;
  const std::string base = file_of(with("https://h", "t"));
  Config config = with("https://h", "t");
  config.server_api = "openai";
  ASSERT_TRUE(save(config).ok());
  EXPECT_EQ(home.read_config(), base + "server_api = \"openai\"\n");
  EXPECT_EQ(load_or_default(), config);

  config.server_api = "talvane";
  config.model = "Systran/faster-whisper-small";
  ASSERT_TRUE(save(config).ok());
  EXPECT_EQ(home.read_config(), base + "model = \"Systran/faster-whisper-small\"\n");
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

TEST(LoadOrDefault, DeeplyNestedTextGivesTheDefaultsOnASmallStack) {
  const std::string keys = "server_url = \"https://h\"\napi_token = \"t\"\n";
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"long dotted key, 200 KB", keys + repeated("a.", 100000) + "b = 1\n"},
      {"dotted key with blanks and quoted parts", keys + repeated("a . \"q\" .", 4000) + "b = 1\n"},
      {"long dotted table header", keys + "[" + repeated("a.", 8000) + "b]\n"},
      {"long dotted array-of-tables header", keys + "[[" + repeated("a.", 8000) + "b]]\n"},
      {"deeply nested arrays", keys + "x = " + repeated("[", 300) + repeated("]", 300) + "\n"},
      {"deeply nested inline tables",
       keys + "x = " + repeated("{a = ", 200) + "1" + repeated("}", 200) + "\n"},
      {"inline tables each under a dotted key",
       keys + "x = " + repeated("{a.a.a.a.a.a.a.a = ", 40) + "1" + repeated("}", 40) + "\n"},
      {"dotted key inside an array of inline tables",
       keys + "x = [" + repeated("{a.a.a.a = [", 10) + "1" + repeated("]}", 10) + "]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.write_config(c.file);
    on_small_stack([&] {
      EXPECT_EQ(config_from_text(c.file).loaded, false);
      EXPECT_EQ(load_or_default(), default_config());
    });
    EXPECT_EQ(home.read_config(), c.file);
  }
}

TEST(Save, KeepsAFileThatDidNotLoadAsideBeforeReplacingIt) {
  const std::string token_file = "server_url = \"https://mine:8800\"\napi_token = \"secret\"\n";
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"syntax error", token_file + "cleanup = tru\n"},
      {"wrong type", token_file + "click_sound = \"yes\"\n"},
      {"token missing", "server_url = \"https://mine:8800\"\n"},
      {"not UTF-8", token_file + "microphone = \"\xff\"\n"},
      {"too deeply nested", token_file + repeated("a.", 1000) + "b = 1\n"},
      {"too large", token_file + "pad = \"" + std::string(2 << 20, 'x') + "\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.write_config(c.file);
    std::filesystem::permissions(home.config_file(), std::filesystem::perms(0644));
    const auto aside = home.config_file().string() + ".unreadable";
    testing::LogCapture log;

    Config config = load_or_default();
    ASSERT_EQ(config, default_config());
    config.microphone = "USB";
    ASSERT_TRUE(save(config).ok());

    EXPECT_EQ(load_or_default(), config);
    EXPECT_EQ(read_file(aside), c.file);
    EXPECT_EQ(mode_of(aside), std::filesystem::perms(0600));
    EXPECT_EQ(log.lines("talvane_helper warning"),
              std::vector<std::string>{
                  "talvane_helper warning configuration \"" + home.config_file().string() +
                  "\" did not load; kept it as \"" + aside + "\" before replacing it"});
    // The next save replaces a file that loads: nothing more is kept aside.
    config.click_sound = true;
    ASSERT_TRUE(save(config).ok());
    EXPECT_EQ(read_file(aside), c.file);
    EXPECT_EQ(log.lines("talvane_helper warning").size(), 1u);
  }
}

TEST(Save, KeepsOnlyTheNewestUnloadableFileAndNothingForAGoodOne) {
  TempHome home;
  const auto aside = home.config_file().string() + ".unreadable";
  home.write_config("first = broken");
  ASSERT_TRUE(save(with("https://h", "t")).ok());
  home.write_config("second = broken");
  ASSERT_TRUE(save(with("https://h", "t")).ok());
  EXPECT_EQ(read_file(aside), "second = broken");

  TempHome fresh;
  fresh.write_config("server_url = \"https://h\"\napi_token = \"t\"\nhotkey = \"nonsense\"\n");
  ASSERT_TRUE(save(with("https://h", "t")).ok());
  ASSERT_TRUE(save(with("https://i", "u")).ok());
  EXPECT_FALSE(std::filesystem::exists(fresh.config_file().string() + ".unreadable"));
}

TEST(Save, ThroughALinkKeepsTheBrokenTargetBesideItAndMakesAMissingFolder) {
  TempHome home;
  std::filesystem::create_directories(home.config_file().parent_path());
  const auto dotfiles = home.path() / "dotfiles";
  std::filesystem::create_directories(dotfiles);
  std::filesystem::create_symlink(dotfiles / "talvane.toml", home.config_file());
  std::ofstream(dotfiles / "talvane.toml") << "server_url = ";
  ASSERT_TRUE(save(with("https://h", "t")).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(home.config_file()));
  EXPECT_EQ(read_file(dotfiles / "talvane.toml.unreadable"), "server_url = ");
  EXPECT_EQ(load_or_default(), with("https://h", "t"));

  // The link's target lives in a folder that does not exist yet.
  const auto missing = home.path() / "not" / "yet" / "talvane.toml";
  std::filesystem::remove(home.config_file());
  std::filesystem::create_symlink(missing, home.config_file());
  ASSERT_TRUE(save(with("https://i", "u")).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(home.config_file()));
  EXPECT_EQ(read_file(missing), file_of(with("https://i", "u")));
  EXPECT_EQ(load_or_default(), with("https://i", "u"));
}

}  // namespace
}  // namespace talvane
