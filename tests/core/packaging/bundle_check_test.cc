// The bundle check the Mac build and the disk image script run, against fake bundles whose
// Mach-O files are text read by stand-ins for otool and file (standins/), first on PATH.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/proc/posix_program_runner.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Relative path in the bundle -> content; a Mach-O file starts with the line "MACH-O".
using Files = std::map<std::string, std::string>;

const std::string kExe = "Contents/MacOS/talvane-helper";
// Every line here is a load that must pass, so a case can add its own line and know what caused a
// refusal. The text ends in a newline for that reason: what is appended begins a new line of the
// same Mach-O file.
const std::string kSystemLoads =
    "MACH-O\nload /usr/lib/libSystem.B.dylib\nload /usr/lib/libc++.1.dylib\n"
    "load /System/Library/Frameworks/AppKit.framework/Versions/C/AppKit\n";

class BundleCheckTest : public ::testing::Test {
 protected:
  ~BundleCheckTest() override { fs::remove_all(root_); }

  // Builds the bundle from `files`, runs the script on it and returns its exit status and output.
  // A run that gives no outcome fails the test here and comes back as a default ProgramOutcome, so
  // callers can read the result without checking it first.
  ProgramOutcome check(const Files& files) {
    const fs::path bundle = root_ / "Talvane.app";
    // The cases of a test share this path. Without the removal, files of the case before would
    // stay in the bundle and be checked along with the new ones.
    fs::remove_all(bundle);
    for (const auto& [path, content] : files) {
      fs::create_directories((bundle / path).parent_path());
      // The stream is a temporary, closed at the end of the statement, so the content is written
      // out before the script reads it.
      std::ofstream(bundle / path) << content;
    }
    const fs::path source(TALVANE_SOURCE_DIR);
    PosixProgramRunner runner;
    auto outcome = runner.run(
        {"env",
         {"PATH=" + (source / "tests/core/packaging/standins").string() + ":" + std::getenv("PATH"),
          "bash", (source / "packaging/macos/check-bundle.sh").string(), bundle.string()},
         60s});
    EXPECT_TRUE(outcome.ok());
    return outcome.ok() ? *outcome : ProgramOutcome{};
  }

  // The process id keeps test programs that run at the same time out of each other's folders.
  const fs::path root_ =
      fs::temp_directory_path() / ("talvane-bundle-" + std::to_string(::getpid()));
};

// Run paths are judged by where they lead. From Contents/MacOS, `@executable_path/../../../lib`
// climbs past Contents and Talvane.app into the folder that holds the bundle, and is refused;
// `@loader_path/../..` stops at Talvane.app itself, and no refusal is listed for it.
TEST_F(BundleCheckTest, OnlyTheSystemAndTheBundleItselfMayBeLoaded) {
  const struct {
    const char* name;
    Files files;
    std::vector<std::string> refusals;  // empty: the bundle passes
  } cases[] = {
      {"system libraries only", {{kExe, kSystemLoads}, {"Contents/Info.plist", "<plist/>"}}, {}},
      {"libraries carried in Frameworks, found through the run path",
       {{kExe,
         kSystemLoads + "load @rpath/libportaudio.2.dylib\nrpath @executable_path/../Frameworks\n"},
        {"Contents/Frameworks/libportaudio.2.dylib",
         "MACH-O\nload @rpath/libportaudio.2.dylib\nload @loader_path/libogg.0.dylib\n"
         "rpath @loader_path\nrpath @loader_path/../Frameworks/./\n"},
        {"Contents/Frameworks/libogg.0.dylib", "MACH-O\nload @executable_path/../Frameworks/x\n"},
        // Not Mach-O: whatever text it holds loads nothing.
        {"Contents/Resources/notes.txt", "load /opt/homebrew/lib/libcurl.4.dylib\n"}},
       {}},
      {"Homebrew's library in the executable",
       {{kExe, kSystemLoads + "load /opt/homebrew/opt/curl/lib/libcurl.4.dylib\n"}},
       {"check-bundle: Contents/MacOS/talvane-helper: loads "
        "/opt/homebrew/opt/curl/lib/libcurl.4.dylib from outside the bundle and the system"}},
      {"every outside load of every file is listed",
       {{kExe, kSystemLoads + "load @rpath/libfoo.dylib\nload /usr/local/lib/libssl.3.dylib\n"},
        {"Contents/Frameworks/libfoo.dylib",
         "MACH-O\nload /usr/local/lib/libcrypto.3.dylib\nload /usr/libexec/x.dylib\n"}},
       {"check-bundle: Contents/MacOS/talvane-helper: loads /usr/local/lib/libssl.3.dylib from "
        "outside the bundle and the system",
        "check-bundle: Contents/Frameworks/libfoo.dylib: loads /usr/local/lib/libcrypto.3.dylib "
        "from outside the bundle and the system",
        "check-bundle: Contents/Frameworks/libfoo.dylib: loads /usr/libexec/x.dylib from outside "
        "the bundle and the system"}},
      {"a run path into Homebrew",
       {{kExe, kSystemLoads + "load @rpath/libfoo.dylib\nrpath /opt/homebrew/lib\n"}},
       {"check-bundle: Contents/MacOS/talvane-helper: searches /opt/homebrew/lib, outside the "
        "bundle"}},
      {"a run path that climbs out of the bundle",
       {{kExe, kSystemLoads + "rpath @executable_path/../../../lib\nrpath @loader_path/../..\n"}},
       {"check-bundle: Contents/MacOS/talvane-helper: searches @executable_path/../../../lib, "
        "outside the bundle"}},
      {"a file otool cannot read",
       {{kExe, kSystemLoads + "unreadable\n"}},
       {"check-bundle: Contents/MacOS/talvane-helper: otool cannot read it"}},
      {"no executable at all",
       {{"Contents/Info.plist", "<plist/>"}},
       {"check-bundle: no Mach-O file in"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramOutcome outcome = check(c.files);
    // 1 means the bundle was refused; a usage error has its own status, 2, so a script that was
    // called wrongly can't pass for a refusal.
    EXPECT_EQ(outcome.exit_status, c.refusals.empty() ? 0 : 1) << outcome.standard_error;
    // Refusals are looked for as parts of the output, so their order doesn't matter and a text may
    // stop before the temporary path, as "no Mach-O file in" does.
    for (const std::string& refusal : c.refusals)
      EXPECT_NE(outcome.standard_error.find(refusal), std::string::npos) << outcome.standard_error;
    if (c.refusals.empty()) {
      EXPECT_EQ(outcome.standard_error, "");
    }
  }
}

TEST_F(BundleCheckTest, AFolderThatIsNoBundleIsAUsageError) {
  fs::create_directories(root_ / "Empty.app");
  PosixProgramRunner runner;
  const fs::path script = fs::path(TALVANE_SOURCE_DIR) / "packaging/macos/check-bundle.sh";
  // First no argument at all, then a folder that has the .app ending but nothing in it: the name
  // alone doesn't make a bundle.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{script.string()},
        std::vector<std::string>{script.string(), (root_ / "Empty.app").string()}}) {
    const auto outcome = runner.run({"bash", args, 60s});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->exit_status, 2);
    EXPECT_TRUE(outcome->standard_error.starts_with("usage:"));
  }
}

}  // namespace
}  // namespace talvane
