// Loads racing saves must never see a partly written file: that would read as "not
// configured" and open the welcome window in the middle of work.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

TEST(ConfigConcurrency, LoadsNeverSeeATornSave) {
  testing::TempHome home;
  Config config = default_config();
  config.server_url = "https://stt.example:8800";
  config.api_token = std::string(3000, 't');  // larger than one write on some systems
  ASSERT_TRUE(save(config).ok());

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> loads{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      Config mine = config;
      for (int n = 0; n < 300; ++n) {
        mine.microphone = "mic " + std::to_string(i) + "/" + std::to_string(n);
        mine.click_sound = (n % 2) == 0;
        ASSERT_TRUE(save(mine).ok());
      }
    });
  }
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        const Config seen = load_or_default();
        if (seen.api_token != config.api_token)
          torn.fetch_add(1);
        loads.fetch_add(1);
      }
    });
  }
  threads[0].join();
  threads[1].join();
  stop = true;
  threads[2].join();
  threads[3].join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(loads.load(), 0);
  // No temporary files are left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(home.config_file().parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace talvane
