#include "core/base/replace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// Everything in the folder: a replacement must leave no temporary file behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

class ReplaceFile : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path file = home.path() / "settings.txt";
};

TEST_F(ReplaceFile, ReplacesTheTextWithExactlyTheModeWhateverTheUmask) {
  std::ofstream(file) << "old text that is longer than the new";
  const mode_t old_mask = ::umask(0777);
  const Status replaced = replace_file(
      file, "new", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ::umask(old_mask);
  ASSERT_TRUE(replaced.ok()) << replaced.error().to_string();
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names_in(home.path()), std::vector<std::string>{"settings.txt"});
}

TEST_F(ReplaceFile, ALastCheckThatFailsKeepsTheOldFileAndItsError) {
  std::ofstream(file) << "old";
  bool checked_with_new_text_on_disk = false;
  const Status replaced = replace_file(file, "new", fs::perms::owner_read, [&]() -> Status {
    checked_with_new_text_on_disk = names_in(home.path()).size() == 2;
    return Error("refused");
  });
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().to_string(), "refused");
  EXPECT_TRUE(checked_with_new_text_on_disk);
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(names_in(home.path()), std::vector<std::string>{"settings.txt"});
}

TEST_F(ReplaceFile, AFolderThatIsMissingFailsWithTheSystemsReason) {
  const Status replaced =
      replace_file(home.path() / "missing" / "file", "text", fs::perms::owner_read);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().to_string(), "No such file or directory");
}

TEST(WriteAll, WritesEveryByteOfALargeText) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // Larger than a pipe's buffer: a reader takes it while it is written, in several writes.
  const std::string text(1 << 20, 'x');
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0)
      received.append(buffer, static_cast<std::size_t>(got));
  });
  const Status wrote = write_all(pipe_ends[1], text);
  ::close(pipe_ends[1]);
  reader.join();
  ::close(pipe_ends[0]);
  ASSERT_TRUE(wrote.ok());
  EXPECT_EQ(received.size(), text.size());
}

}  // namespace
}  // namespace talvane
