#include "core/log/log.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "platform/paths.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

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

}  // namespace
}  // namespace talvane
