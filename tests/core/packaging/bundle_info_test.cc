// The Mac bundle's Info.plist against the values the login agent writes: launchd and the
// update both find the application by them.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/login/launchd_login_item.h"

namespace talvane {
namespace {

// Reads the template in the source tree, before the build fills it in, so placeholders such as
// @PROJECT_VERSION@ are still there. A file that can't be opened gives an empty string.
std::string info_plist_template() {
  const auto file = std::filesystem::path(TALVANE_SOURCE_DIR) / "packaging/macos/Info.plist.in";
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The string value given for `key`, or "(missing)".
std::string string_value(const std::string& plist, const std::string& key) {
  const std::string tag = "<key>" + key + "</key>";
  const auto at = plist.find(tag);
  if (at == std::string::npos)
    return "(missing)";
  // A plain text search for the next <string> after the key, wherever it stands, so it suits keys
  // whose value is a string.
  const auto open = plist.find("<string>", at + tag.size());
  const auto close = plist.find("</string>", open);
  if (open == std::string::npos || close == std::string::npos)
    return "(missing)";
  // 8 is the length of "<string>".
  return plist.substr(open + 8, close - open - 8);
}

TEST(BundleInfo, IdentifierAndExecutableAreTheLoginAgentsOnes) {
  const std::string plist = info_plist_template();
  ASSERT_FALSE(plist.empty());
  EXPECT_EQ(string_value(plist, "CFBundleIdentifier"), kAgentLabel);
  const std::filesystem::path fallback(kFallbackExePath);
  EXPECT_EQ(string_value(plist, "CFBundleExecutable"), fallback.filename().string());
  // Three steps up from the executable: MacOS, Contents, then the bundle's own folder.
  EXPECT_EQ(fallback.parent_path().parent_path().parent_path().filename(), "Talvane.app");
  EXPECT_EQ(string_value(plist, "CFBundleShortVersionString"), "@PROJECT_VERSION@");
  // The build copies the icon to Contents/Resources/Talvane.icns.
  EXPECT_EQ(string_value(plist, "CFBundleIconFile"), "Talvane");
}

TEST(BundleInfo, AMenuBarUtilityThatAsksForTheMicrophoneAndAppleEvents) {
  const std::string plist = info_plist_template();
  // The line break and the two spaces are part of the match, so the template's layout matters
  // here.
  EXPECT_NE(plist.find("<key>LSUIElement</key>\n  <true/>"), std::string::npos);
  for (const char* key : {"NSMicrophoneUsageDescription", "NSAppleEventsUsageDescription"}) {
    const std::string text = string_value(plist, key);
    EXPECT_NE(text, "(missing)") << key;
    // The system shows this text to the user when it asks for permission, so a word or two won't
    // do.
    EXPECT_GT(text.size(), 20U) << key;
  }
}

}  // namespace
}  // namespace talvane
