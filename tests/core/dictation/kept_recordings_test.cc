// The store of recordings kept for a retry, on a real folder.
#include "core/dictation/kept_recordings.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/upload/resample.h"
#include "core/upload/wav.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;

// A recording whose samples tell it apart from the others: `mark` everywhere.
std::vector<float> recording(std::size_t samples, float mark) {
  return std::vector<float>(samples, mark);
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class KeptRecordingsTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path folder = home.path() / "state" / "recordings";
};

TEST_F(KeptRecordingsTest, AKeptRecordingIsOwnerOnlyAndReadsBackAsTheUploadWouldSendIt) {
  ::umask(022);  // what a desktop session usually has: the store must not rely on it
  KeptRecordings store(folder);
  std::vector<float> samples;
  for (int i = 0; i < 48000; ++i)
    samples.push_back(static_cast<float>(i % 200) / 200.0f - 0.5f);

  const auto kept = store.keep(samples, 48000);
  ASSERT_TRUE(kept.ok()) << kept.error().to_string();
  EXPECT_EQ(kept->parent_path(), folder);
  EXPECT_EQ(mode_of(*kept), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  // The file is the very WAV the one-piece upload sends.
  const std::vector<float> upload = resample_to_16k(samples, 48000);
  const std::vector<std::uint8_t> wav = encode_wav_16k(upload);
  EXPECT_EQ(testing::read_file(*kept), std::string(wav.begin(), wav.end()));

  const auto newest = store.newest();
  ASSERT_TRUE(newest.ok()) << newest.error().to_string();
  ASSERT_TRUE(newest->has_value());
  EXPECT_EQ((*newest)->file, *kept);
  // Read back and encoded again, as a retry uploads it at 16 kHz, it gives the very bytes of
  // the upload that failed.
  EXPECT_EQ(encode_wav_16k((*newest)->samples), wav);
}

TEST_F(KeptRecordingsTest, AFolderThatWasOpenToOthersIsMadeOwnerOnly) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  KeptRecordings store(folder);
  ASSERT_TRUE(store.keep(recording(1600, 0.1f), 16000).ok());
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST_F(KeptRecordingsTest, NewerRecordingsPushTheOldestOutBeyondTheCount) {
  KeptRecordings store(folder);
  std::vector<fs::path> kept;
  for (int i = 0; i < 7; ++i) {
    const auto file = store.keep(recording(1600, 0.1f * static_cast<float>(i)), 16000);
    ASSERT_TRUE(file.ok()) << file.error().to_string();
    kept.push_back(*file);
  }
  EXPECT_EQ(store.files(), std::vector<fs::path>(kept.begin() + 2, kept.end()));
  const auto newest = store.newest();
  ASSERT_TRUE(newest.ok() && newest->has_value());
  EXPECT_NEAR((*newest)->samples.front(), 0.6f, 1e-4);
}

TEST_F(KeptRecordingsTest, NewerRecordingsPushTheOldestOutBeyondTheSize) {
  // Room for two files of one second at 16 kHz (32044 bytes each), not three.
  KeptRecordings store(folder, KeepLimits{.count = 5, .total_bytes = 70000});
  std::vector<fs::path> kept;
  for (int i = 0; i < 3; ++i)
    kept.push_back(store.keep(recording(16000, 0.2f), 16000).value());
  EXPECT_EQ(store.files(), (std::vector<fs::path>{kept[1], kept[2]}));

  // One that would not fit even alone is refused, and the others stay.
  const auto refused = store.keep(recording(48000, 0.2f), 16000);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().to_string().find("too long to keep"), std::string::npos);
  EXPECT_EQ(store.files(), (std::vector<fs::path>{kept[1], kept[2]}));
}

TEST_F(KeptRecordingsTest, RemovingOneOrAllLeavesOtherFilesAlone) {
  KeptRecordings store(folder);
  const fs::path first = store.keep(recording(1600, 0.1f), 16000).value();
  const fs::path second = store.keep(recording(1600, 0.2f), 16000).value();
  // Somebody else's file in the folder is neither read nor deleted.
  std::ofstream(folder / "notes.txt") << "mine";

  ASSERT_TRUE(store.remove(second).ok());
  ASSERT_TRUE(store.remove(second).ok()) << "a file already gone counts as deleted";
  const auto newest = store.newest();
  ASSERT_TRUE(newest.ok() && newest->has_value());
  EXPECT_EQ((*newest)->file, first);

  store.keep(recording(1600, 0.3f), 16000).value();
  const auto removed = store.remove_all();
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 2u);
  EXPECT_TRUE(store.files().empty());
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  const auto none = store.newest();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST_F(KeptRecordingsTest, NothingIsKeptOrFoundWithoutAFolderOrForAnEmptyRecording) {
  KeptRecordings store(folder);
  EXPECT_TRUE(store.files().empty());
  const auto none = store.newest();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(store.keep({}, 48000).ok());
  EXPECT_TRUE(store.files().empty());
  EXPECT_EQ(store.remove_all().value(), 0u);
}

TEST_F(KeptRecordingsTest, AFileThatIsNoKeptRecordingIsRefusedNotDecoded) {
  KeptRecordings store(folder);
  const fs::path file = store.keep(recording(1600, 0.1f), 16000).value();
  const std::string good = testing::read_file(file);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut inside the header", good.substr(0, 20)},
      {"cut inside the samples", good.substr(0, good.size() - 3)},
      {"another rate",
       [&] {
         std::string other = good;
         other[24] = '\x44';  // 44100 Hz: 0xAC44
         other[25] = '\xAC';
         return other;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_FALSE(store.newest().ok());
  }
}

TEST_F(KeptRecordingsTest, ADamagedNewestFileDoesNotHideTheOlderOnes) {
  KeptRecordings store(folder);
  const fs::path older = store.keep(recording(1600, 0.1f), 16000).value();
  const fs::path damaged = store.keep(recording(1600, 0.2f), 16000).value();
  const std::string good = testing::read_file(damaged);
  std::ofstream(damaged, std::ios::binary | std::ios::trunc) << good.substr(0, 20);

  const auto newest = store.newest();
  ASSERT_TRUE(newest.ok()) << newest.error().to_string();
  ASSERT_TRUE(newest->has_value());
  EXPECT_EQ((*newest)->file, older);
  // The damaged one is still there for the user to see; Delete removes it with the rest.
  EXPECT_EQ(store.files().size(), 2u);
}

}  // namespace
}  // namespace talvane
