// A recogniser's reload after a long recording, when it cannot open the speech model's files:
// every other descriptor taken, or the files gone for a while. The next recording is still
// recognised, and the reload happens once the files can be read again.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fakes/log_capture.h"
#include "server/recognizer.h"
#include "support/speech.h"
#include "support/temp_home.h"

namespace talvane::server {
namespace {

namespace fs = std::filesystem;

// Descriptors all taken, as by a flood of connections, under a low open-files limit: undone
// when the object ends.
class AllDescriptorsTaken {
 public:
  AllDescriptorsTaken() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest) + 64;
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (rlim_t i = 0; i < low.rlim_cur; ++i) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        break;
      taken_.push_back(fd);
    }
  }
  ~AllDescriptorsTaken() {
    for (const int fd : taken_)
      ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool exhausted() const {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
      ::close(fd);
    return fd < 0 && errno == EMFILE;
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

bool logged(const talvane::testing::LogCapture& log, const std::string& part) {
  const auto lines = log.lines("talvane_server");
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

TEST(RecognizerReloadTest, AReloadThatCannotOpenTheModelLeavesAWorkingRecogniser) {
  // The model as links in a folder of the test's own, so that its files can go for a while.
  talvane::testing::TempHome home;
  const ModelPaths real = model_paths_in(default_model_dir());
  const ModelPaths linked = model_paths_in(home.path());
  for (const auto& [from, to] : {std::pair{real.acoustic_model, linked.acoustic_model},
                                 std::pair{real.language_model, linked.language_model},
                                 std::pair{real.dictionary, linked.dictionary}})
    fs::create_symlink(from, to);
  const fs::path away = home.path() / "away.lm.bin";

  const auto sentence = talvane::testing::wav_samples(
      talvane::testing::flite_wav("Please send the report to the team before lunch."));
  // Just past the length after which a recogniser is loaded afresh.
  const std::vector<std::int16_t> long_silence(kRenewAfterSamples + 16000, 0);
  const struct {
    const char* what;
    bool take_descriptors;  // else the language model's file goes
    std::string logged;     // when the reload is put off, why
  } cases[] = {
      {"every descriptor taken by others", true, ""},
      {"the language model's file gone", false,
       "a recogniser keeps its grown decoder, as the speech model cannot be read (" +
           linked.language_model.string() + ": No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pool = RecognizerPool::load(linked, 1);
    ASSERT_TRUE(pool.ok()) << pool.error().to_string();
    // The calls made below once before, while descriptors are free: a sanitizer's first check of
    // a virtual call needs one of its own. Nothing else polymorphic is made or ended meanwhile.
    ASSERT_TRUE((*pool)->recognize(sentence).ok());
    talvane::testing::LogCapture log;
    std::optional<AllDescriptorsTaken> taken;
    if (c.take_descriptors)
      taken.emplace();
    else
      fs::rename(linked.language_model, away);
    const bool exhausted = taken && taken->exhausted();
    // Its reload is due once it is given back, while the files cannot be opened.
    const bool long_one = (*pool)->recognize(long_silence).ok();
    auto next = (*pool)->recognize(sentence);
    taken.reset();
    if (!c.take_descriptors)
      fs::rename(away, linked.language_model);
    EXPECT_EQ(exhausted, c.take_descriptors);
    ASSERT_TRUE(long_one);
    ASSERT_TRUE(next.ok()) << next.error().to_string();
    EXPECT_FALSE(next->words.empty());
    if (c.logged.empty()) {
      EXPECT_TRUE(log.lines("talvane_server").empty())
          << ::testing::PrintToString(log.lines("talvane_server"));
      continue;
    }
    EXPECT_TRUE(logged(log, c.logged)) << ::testing::PrintToString(log.lines("talvane_server"));
    // With the files back, the put-off reload happens after the next recording.
    ASSERT_TRUE((*pool)->recognize(sentence).ok());
    EXPECT_TRUE(logged(log, "a recogniser reloaded its speech model, which it had kept grown"))
        << ::testing::PrintToString(log.lines("talvane_server"));
  }
}

}  // namespace
}  // namespace talvane::server
