#include "core/log/log.h"

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "core/log/log_file_sink.h"
#include "core/log/log_filter.h"
#include "platform/paths.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using spdlog::level::level_enum;
namespace level = spdlog::level;

using testing::read_file;

unsigned mode_of(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_mode & 0777;
}

using testing::lines_of;

TEST(LogFilter, EachTargetTakesTheLevelOfItsLongestNamedPrefix) {
  struct Case {
    const char* filter;
    level_enum default_level;
    const char* target;
    level_enum expected;
  };
  const Case cases[] = {
      {"", level::info, "talvane_helper", level::info},
      {"", level::err, "talvane_helper::audio", level::err},
      {"warn", level::info, "talvane_helper::macos::paste", level::warn},
      {"DEBUG", level::err, "talvane_helper", level::debug},
      {"warn,talvane_helper::macos=info", level::info, "talvane_helper::macos", level::info},
      {"warn,talvane_helper::macos=info", level::info, "talvane_helper::macos::paste", level::info},
      {"warn,talvane_helper::macos=info", level::info, "talvane_helper::audio", level::warn},
      {"warn,talvane_helper::macos=info", level::info, "talvane_helper", level::warn},
      {"talvane_helper::macos::paste=trace,talvane_helper::macos=error", level::info,
       "talvane_helper::macos::paste", level::trace},
      {"talvane_helper::macos::paste=trace,talvane_helper::macos=error", level::info,
       "talvane_helper::macos::perms", level::err},
      {"talvane_helper=debug,off", level::info, "talvane_helper::sound", level::debug},
      {"talvane_helper=debug,off", level::info, "other", level::off},
      {" talvane_helper::audio = Warning , =debug ", level::info, "talvane_helper::audio",
       level::warn},
      {" talvane_helper::audio = Warning , =debug ", level::info, "talvane_helper", level::debug},
      {"talvane_helper::audio=err,talvane_helper::audio=critical", level::info,
       "talvane_helper::audio", level::critical},
      // Misspelt levels are ignored rather than turning the log off.
      {"verbose,talvane_helper=loud", level::info, "talvane_helper", level::info},
      {",,=,talvane_helper=", level::warn, "talvane_helper", level::warn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_for(parse_log_filter(c.filter, c.default_level), c.target), c.expected)
        << "filter \"" << c.filter << "\" target " << c.target;
  }
}

TEST(LogFilter, AppliesToLoggersMadeBeforeAndAfterInstalling) {
  logger(kLogShell);  // made before the filter is installed
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  install_log_sink(sink, level::info, "warn,talvane_helper::macos=info");
  spdlog::set_pattern("%n %l %v");
  logger(kLogShell)->info("shell");
  logger("talvane_helper::macos::made_after")->info("made after");
  logger(kLogAudio)->info("audio info");
  logger(kLogAudio)->warn("audio warn");
  install_log_sink(std::make_shared<spdlog::sinks::null_sink_mt>(), level::debug, "");
  spdlog::set_pattern("%+");

  std::vector<std::string> seen;
  for (auto& line : sink->last_formatted())
    seen.push_back(line.substr(0, line.find_last_not_of("\r\n") + 1));
  EXPECT_EQ(seen, (std::vector<std::string>{"talvane_helper::macos info shell",
                                            "talvane_helper::macos::made_after info made after",
                                            "talvane_helper::audio warning audio warn"}));
}

TEST(Logging, RecordsFromManyThreadsAreWrittenWholeWithPerTargetLevels) {
  testing::TempHome home;
  setenv(kLogFilterVariable, "info,talvane_helper::audio=debug", 1);
  init_logging();
  unsetenv(kLogFilterVariable);

  constexpr int kThreads = 4;
  constexpr int kLines = 400;
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto target = logger(t % 2 == 0 ? kLogAudio : kLogShell);
      for (int i = 0; i < kLines; ++i) {
        target->info("thread {} line {} {}", t, i, payload);
        target->debug("debug {} {}", t, i);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& each) { each->flush(); });

  std::ifstream in(log_file_path());
  const std::regex whole(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(talvane_helper::audio|talvane_helper::macos)\] \[(info|debug)\] (thread \d line \d+ x{300}|debug \d \d+)$)");
  int info_lines = 0;
  int debug_lines = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
    if (match[2] == "debug") {
      EXPECT_EQ(match[1], "talvane_helper::audio");  // debug only where the filter allows it
      ++debug_lines;
    } else {
      ++info_lines;
    }
  }
  EXPECT_EQ(info_lines, kThreads * kLines);
  EXPECT_EQ(debug_lines, kThreads / 2 * kLines);
}

TEST(Logging, TheLogIsOwnerOnlyAndOlderOpenModesAreClosed) {
  struct Case {
    const char* name;
    bool existing;    // folder and file made beforehand, open to others
    bool other_file;  // the folder holds something else too
    unsigned folder_mode;
  };
  const Case cases[] = {
      {"fresh home", false, false, 0700},
      {"older log in its own folder", true, false, 0700},
      {"older log in a shared folder", true, true, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    const auto file = log_file_path();
    const auto folder = file.parent_path();
    if (c.existing) {
      std::filesystem::create_directories(folder);
      std::ofstream(file) << "older record\n";
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
      if (c.other_file)
        std::ofstream(folder / "other.log") << "";
    }
    init_logging();
    logger(kLogApp)->info("record");
    logger(kLogApp)->flush();
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(folder), c.folder_mode);
    if (!c.existing) {
      EXPECT_EQ(mode_of(folder.parent_path()), 0700u);  // missing ancestors too
    }
    const auto lines = lines_of(read_file(file));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with("[talvane_helper] [info] record")) << lines.back();
    EXPECT_EQ(lines.front() == "older record", c.existing);
  }
}

TEST(LogFileSink, MovesAFullFileAsideAndKeepsOnlyTheOneBefore) {
  testing::TempHome home;
  const auto file = home.path() / "talvane-helper.log";
  const auto previous = home.path() / "talvane-helper.log.1";
  constexpr off_t kLimit = 4096;
  auto sink = LogFileSink::open(file, kLimit, spdlog::color_mode::never);
  ASSERT_TRUE(sink);
  sink->set_pattern("%v");
  spdlog::logger writer("rotation", sink);

  const std::string padding(90, 'x');
  constexpr int kRecords = 300;  // about seven files' worth
  for (int i = 0; i < kRecords; ++i)
    writer.info("record {:03} {}", i, padding);

  // Each file ends at the first record that reaches the limit; the newest records are at the
  // path that "Open Logs" opens, the ones just before them in the previous file.
  const auto newest = lines_of(read_file(file));
  const auto before = lines_of(read_file(previous));
  ASSERT_FALSE(newest.empty());
  ASSERT_FALSE(before.empty());
  EXPECT_LE(std::filesystem::file_size(file), static_cast<std::uintmax_t>(kLimit));
  EXPECT_GE(std::filesystem::file_size(previous), static_cast<std::uintmax_t>(kLimit));
  EXPECT_LT(std::filesystem::file_size(previous), static_cast<std::uintmax_t>(kLimit) + 100);
  std::vector<std::string> kept = before;
  kept.insert(kept.end(), newest.begin(), newest.end());
  const int first = kRecords - static_cast<int>(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(kept[i], fmt::format("record {:03} {}", first + static_cast<int>(i), padding));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(previous), 0600u);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home.path()))
    ++entries;
  EXPECT_EQ(entries, 2);
}

TEST(LogFileSink, ASecondWriterFollowsTheFileTheFirstMovedOn) {
  testing::TempHome home;
  const auto file = home.path() / "talvane-helper.log";
  const auto previous = home.path() / "talvane-helper.log.1";
  constexpr off_t kLimit = 1000;
  auto first_sink = LogFileSink::open(file, kLimit, spdlog::color_mode::never);
  auto second_sink = LogFileSink::open(file, kLimit, spdlog::color_mode::never);
  ASSERT_TRUE(first_sink && second_sink);
  first_sink->set_pattern("%v");
  second_sink->set_pattern("%v");
  spdlog::logger first("first", first_sink);
  spdlog::logger second("second", second_sink);

  first.info("{}", std::string(999, 'a'));  // fills the file: the first moves it on
  second.info("b");                         // finds its file moved: follows, moves nothing
  EXPECT_EQ(read_file(previous), std::string(999, 'a') + "\n" + "b\n");
  EXPECT_EQ(read_file(file), "");
  first.info("c");
  second.info("d");
  EXPECT_EQ(read_file(file), "c\nd\n");
  EXPECT_EQ(read_file(previous), std::string(999, 'a') + "\n" + "b\n");
}

TEST(LogFileSink, CannotOpenAFolder) {
  testing::TempHome home;
  EXPECT_FALSE(LogFileSink::open(home.path(), 1000, spdlog::color_mode::never));
}

}  // namespace
}  // namespace talvane
