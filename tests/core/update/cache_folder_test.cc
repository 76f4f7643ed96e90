// The cache folder is the user's alone, and files in it are made anew, never through a link.
#include "core/update/cache_folder.h"
#include "core/base/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "standins.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

class CacheFolder : public ::testing::Test {
 protected:
  testing::StandIns place;
  fs::path preferred = place.root / "Library/Caches/com.tevrin.talvane";
};

TEST_F(CacheFolder, MadeWithItsParentsAndOwnerOnly) {
  auto folder = prepare_cache_dir(preferred);
  ASSERT_TRUE(folder.ok()) << folder.error().to_string();
  EXPECT_EQ(*folder, preferred);
  EXPECT_EQ(mode_of(preferred), 0700u);
}

TEST_F(CacheFolder, AnExistingOpenFolderOfOursIsClosedToOthers) {
  fs::create_directories(preferred);
  ::chmod(preferred.c_str(), 0777);
  auto folder = prepare_cache_dir(preferred);
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, preferred);
  EXPECT_EQ(mode_of(preferred), 0700u);
}

TEST_F(CacheFolder, ALinkOrNoHomeGetsAFreshPrivateFolder) {
  const fs::path elsewhere = place.root / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(preferred.parent_path());
  fs::create_directory_symlink(elsewhere, preferred);
  for (const auto& given : {std::optional<fs::path>(preferred), std::optional<fs::path>()}) {
    auto folder = prepare_cache_dir(given);
    ASSERT_TRUE(folder.ok()) << folder.error().to_string();
    EXPECT_NE(*folder, preferred);
    EXPECT_TRUE(folder->filename().string().starts_with("talvane-update-"));
    EXPECT_EQ(mode_of(*folder), 0700u);
    fs::remove_all(*folder);
  }
}

TEST_F(CacheFolder, PrivateFilesReplaceLinksInsteadOfFollowingThem) {
  auto folder = prepare_cache_dir(preferred);
  ASSERT_TRUE(folder.ok());
  const fs::path victim = place.root / "victim";
  std::ofstream(victim) << "keep me";
  const fs::path script = *folder / "relaunch.sh";
  fs::create_symlink(victim, script);
  auto file = create_private_file(script, 0700);
  ASSERT_TRUE(file.ok()) << file.error().to_string();
  ASSERT_TRUE(write_all(file->get(), "#!/bin/sh\n").ok());
  EXPECT_FALSE(fs::is_symlink(script));
  EXPECT_EQ(mode_of(script), 0700u);
  std::stringstream kept;
  kept << std::ifstream(victim).rdbuf();
  EXPECT_EQ(kept.str(), "keep me");

  auto image = create_private_file(*folder / "Talvane.dmg", 0600);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(mode_of(*folder / "Talvane.dmg"), 0600u);
}

}  // namespace
}  // namespace talvane
