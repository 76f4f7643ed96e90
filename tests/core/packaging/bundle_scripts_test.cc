// The Mac bundle scripts (bundle-libraries.sh, check-bundle.sh) on real arm64 and x86_64
// Mach-O files linked here by clang and ld64.lld against a libSystem text stub of our own,
// read and rewritten by LLVM's otool, install_name_tool and lipo, and told apart by the real
// `file`. Outside libraries sit in a Homebrew-like prefix (opt/<name> links into Cellar/).
// Only codesign, which cannot run here, is a stand-in: it records what it was asked to sign.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/proc/posix_program_runner.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The system library every file links against, as a text stub: install name, targets and
// the one symbol the linker asks for.
constexpr const char* kLibSystemStub = R"(--- !tapi-tbd
tbd-version: 4
targets: [ arm64-macos, x86_64-macos ]
install-name: '/usr/lib/libSystem.B.dylib'
current-version: 1311
exports:
  - targets: [ arm64-macos, x86_64-macos ]
    symbols: [ dyld_stub_binder ]
...
)";

// Reads the whole file into a string. A file that can't be opened gives an empty string rather
// than an error, which the bundling test relies on when nothing was signed and no log exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Public: the tables' set-up functions get the fixture as an argument.
class BundleScriptsTest : public ::testing::Test {
 public:
  // Sets up the tools and sources that link() and script() use. The path members below are already
  // initialised when this body runs, and the folders come first because the links and streams do
  // not create them.
  BundleScriptsTest() {
    fs::create_directories(root_ / "tools");
    fs::create_directories(root_ / "sdk");
    fs::create_directories(root_ / "stubs");
    // The LLVM tools under the names the scripts call.
    for (const auto& [name, tool] : {std::pair{"otool", "llvm-otool-14"},
                                     {"install_name_tool", "llvm-install-name-tool-14"},
                                     {"lipo", "llvm-lipo-14"}})
      fs::create_symlink(fs::path("/usr/bin") / tool, root_ / "tools" / name);
    // Appends its arguments as one line per call to the file named by CODESIGN_LOG, which script()
    // sets. Tests compare those lines with the signatures they expect.
    std::ofstream(root_ / "tools/codesign") << "#!/bin/sh\necho \"$@\" >> \"$CODESIGN_LOG\"\n";
    // The stream creates a file without the execute bit, and the shell could not run it as a
    // command.
    fs::permissions(root_ / "tools/codesign", fs::perms::owner_all);
    // "-lSystem" together with "-L" on this folder makes the linker pick up this stub.
    std::ofstream(root_ / "sdk/libSystem.tbd") << kLibSystemStub;
    std::ofstream(root_ / "sdk/main.c") << "int main(void) { return 0; }\n";
    std::ofstream(root_ / "sdk/library.c") << "int library_function(void) { return 0; }\n";
  }
  ~BundleScriptsTest() override { fs::remove_all(root_); }

  // Only a program that could not be run fails the test here. A non-zero exit status is returned
  // for the caller to judge, since many tests expect one.
  ProgramOutcome run(const std::string& program, const std::vector<std::string>& args) {
    auto outcome = runner_.run({program, args, 120s});
    EXPECT_TRUE(outcome.ok());
    return outcome.ok() ? *outcome : ProgramOutcome{};
  }

  // Links a Mach-O file for one architecture: an executable, or a library when
  // `install_name` is given. It loads each of `loads` (by that exact name) and searches each
  // of `rpaths`.
  void link(const fs::path& out, const std::vector<std::string>& loads,
            const std::vector<std::string>& rpaths = {}, const std::string& install_name = "",
            const std::string& arch = "arm64") {
    // Room for rewritten load commands, as CMake links on a Mac.
    std::vector<std::string> args = {"-target",
                                     arch + "-apple-macos11",
                                     "-fuse-ld=lld",
                                     "-nostdlib",
                                     "-Wl,-headerpad_max_install_names",
                                     "-L" + (root_ / "sdk").string(),
                                     "-lSystem"};
    if (install_name.empty()) {
      args.push_back((root_ / "sdk/main.c").string());
    } else {
      args.insert(args.end(), {"-shared", (root_ / "sdk/library.c").string(),
                               "-Wl,-install_name," + install_name});
    }
    // The linker records a library's install name, so a stub with that name stands for it.
    for (const std::string& load : loads) {
      // The running number keeps stub files apart even when two loads share a file name, such as
      // libutil.dylib from two kegs. The load name itself goes only into the stub's install name.
      const fs::path stub = root_ / "stubs" / (std::to_string(stubs_++) + ".dylib");
      const ProgramOutcome made =
          run("clang", {"-target", arch + "-apple-macos11", "-fuse-ld=lld", "-nostdlib",
                        "-Wl,-headerpad_max_install_names", "-L" + (root_ / "sdk").string(),
                        "-lSystem", "-shared", (root_ / "sdk/library.c").string(),
                        "-Wl,-install_name," + load, "-o", stub.string()});
      // A fatal assertion leaves only this function, not the test that called it. The table tests
      // therefore ask HasFatalFailure() after each set-up.
      ASSERT_EQ(made.exit_status, 0) << made.standard_error;
      args.push_back(stub.string());
    }
    // Run paths are recorded as given and need not exist, which lets tests write paths that lead
    // nowhere or out of the bundle.
    for (const std::string& rpath : rpaths)
      args.push_back("-Wl,-rpath," + rpath);
    // Lets a set-up name a file in a bundle or folder that does not exist yet.
    fs::create_directories(out.parent_path());
    args.insert(args.end(), {"-o", out.string()});
    const ProgramOutcome linked = run("clang", args);
    ASSERT_EQ(linked.exit_status, 0) << linked.standard_error;
  }

  // A universal file of an arm64 and an x86_64 file.
  void universal(const fs::path& out, const fs::path& arm64, const fs::path& x86_64) {
    fs::create_directories(out.parent_path());
    const ProgramOutcome made =
        run("llvm-lipo-14", {"-create", arm64.string(), x86_64.string(), "-output", out.string()});
    ASSERT_EQ(made.exit_status, 0) << made.standard_error;
  }

  // A Homebrew keg: Cellar/<name>/1.0/lib, linked from opt/<name>. Returns opt/<name>/lib.
  fs::path keg(const std::string& name) {
    // The versioned folder is made before the link, so the exists() test below, which follows
    // links, finds a complete link. A second call with the same name then changes nothing.
    fs::create_directories(brew_ / "Cellar" / name / "1.0/lib");
    fs::create_directories(brew_ / "opt");
    if (!fs::exists(brew_ / "opt" / name))
      fs::create_directory_symlink("../Cellar/" + name + "/1.0", brew_ / "opt" / name);
    // The path goes through the opt link, not the Cellar, so install names built from it look like
    // those Homebrew libraries carry.
    return brew_ / "opt" / name / "lib";
  }

  // Runs a script from the source tree through env, which sets both variables for that process
  // alone. The tools folder stands first in PATH, so its codesign and the LLVM links are found
  // before other programs of those names.
  ProgramOutcome script(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> command = {
        "PATH=" + (root_ / "tools").string() + ":" + std::getenv("PATH"),
        "CODESIGN_LOG=" + (root_ / "codesign.log").string(), "bash",
        (fs::path(TALVANE_SOURCE_DIR) / "packaging/macos" / name).string()};
    command.insert(command.end(), args.begin(), args.end());
    return run("env", command);
  }
  // The "-" is the signing identity and the last argument is the timestamp option; both turn up
  // again in the codesign lines the test expects.
  ProgramOutcome bundle_libraries() {
    return script("bundle-libraries.sh", {bundle_.string(), "-", "--timestamp=none"});
  }
  ProgramOutcome check_bundle() { return script("check-bundle.sh", {bundle_.string()}); }

  // Returns bare file names, so results compare directly with a case's carried set. Without a
  // Frameworks folder the set is empty, which is right for an app that needs no outside library.
  std::set<std::string> frameworks() const {
    std::set<std::string> names;
    if (fs::exists(bundle_ / "Contents/Frameworks"))
      for (const auto& entry : fs::directory_iterator(bundle_ / "Contents/Frameworks"))
        names.insert(entry.path().filename().string());
    return names;
  }

  // A space in every path: the scripts must quote.
  const fs::path root_ =
      fs::temp_directory_path() / ("talvane bundle " + std::to_string(::getpid()));
  // Members are initialised in the order they are declared, so root_ must stay above the paths
  // built from it, and bundle_ above exe_ and frameworks_.
  const fs::path brew_ = root_ / "homebrew";
  const fs::path bundle_ = root_ / "Talvane.app";
  const fs::path exe_ = bundle_ / "Contents/MacOS/talvane-helper";
  const fs::path frameworks_ = bundle_ / "Contents/Frameworks";
  PosixProgramRunner runner_;
  // Never reset between the cases of a table, so a new stub does not overwrite an earlier one.
  int stubs_ = 0;
};

// Loads that may stay as they are. The files need not exist on the test machine, because link()
// makes a stub under each name.
const std::vector<std::string> kSystem = {
    "/usr/lib/libc++.1.dylib", "/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit"};

// Takes its argument by value, so the system loads are added to a copy and the caller's list stays
// unchanged.
std::vector<std::string> with_system(std::vector<std::string> loads) {
  loads.insert(loads.end(), kSystem.begin(), kSystem.end());
  return loads;
}

// Bundles as the build leaves them before bundling: bundle-libraries must carry every outside
// library, rewrite every reference, leave a bundle that check-bundle accepts, and change
// nothing when run again on its own result.
TEST_F(BundleScriptsTest, BundlingCarriesEveryOutsideLibraryAndPassesTheCheck) {
  using Setup = std::function<void(BundleScriptsTest&)>;
  const struct {
    const char* name;
    Setup setup;
    // The exact file names expected in Frameworks. The loop also derives the expected signatures
    // from this set, and an empty set skips the check that the unbundled app is refused.
    std::set<std::string> carried;
    Setup verify = nullptr;  // further checks on the bundled app
  } cases[] = {
      {"system libraries only", [](BundleScriptsTest& t) { t.link(t.exe_, kSystem); }, {}},
      {"an opt/ library that finds its sibling keg through its own run path",
       [](BundleScriptsTest& t) {
         // The executable has no run path here, so libbar can be found only through libfoo's own,
         // which names the other keg's opt folder.
         const fs::path foo = t.keg("foo"), bar = t.keg("bar");
         t.link(foo / "libfoo.1.dylib", {"@rpath/libbar.2.dylib"}, {bar.string()},
                (foo / "libfoo.1.dylib").string());
         t.link(bar / "libbar.2.dylib", {}, {}, "@rpath/libbar.2.dylib");
         t.link(t.exe_, with_system({(foo / "libfoo.1.dylib").string()}));
       },
       {"libfoo.1.dylib", "libbar.2.dylib"}},
      {"a library that loads a sibling by @loader_path, which loads one by @rpath = @loader_path",
       [](BundleScriptsTest& t) {
         // The executable names only libfoo; libsib and libleaf are reached by following the loads
         // of each library found. @loader_path means the folder of the loading file, so these must
         // be resolved against the keg and not against the copy in Frameworks.
         const fs::path foo = t.keg("foo");
         t.link(foo / "libfoo.dylib", {"@loader_path/libsib.dylib"}, {},
                (foo / "libfoo.dylib").string());
         t.link(foo / "libsib.dylib", {"@rpath/libleaf.dylib"}, {"@loader_path/."},
                "@loader_path/libsib.dylib");
         t.link(foo / "libleaf.dylib", {}, {}, "@rpath/libleaf.dylib");
         t.link(t.exe_, {(foo / "libfoo.dylib").string()});
       },
       {"libfoo.dylib", "libsib.dylib", "libleaf.dylib"}},
      {"the executable's @rpath load found through an outside run path with a space",
       [](BundleScriptsTest& t) {
         const fs::path lib = t.brew_ / "with space/lib";
         t.link(lib / "libq.dylib", {}, {}, "@rpath/libq.dylib");
         t.link(t.exe_, {"@rpath/libq.dylib"}, {lib.string(), "@executable_path/../Frameworks"});
       },
       {"libq.dylib"}},
      {"an @rpath library found through the executable's run path, not its own",
       [](BundleScriptsTest& t) {
         // libnet has no run path of its own. Its @rpath load resolves only because the
         // executable's run paths also apply to the libraries it loads, as they do in the macOS
         // loader.
         const fs::path lib = t.keg("net");
         t.link(lib / "libnet.dylib", {"@rpath/libtls.dylib"}, {}, "@rpath/libnet.dylib");
         t.link(lib / "libtls.dylib", {}, {}, "@rpath/libtls.dylib");
         t.link(t.exe_, {"@rpath/libnet.dylib"}, {lib.string()});
       },
       {"libnet.dylib", "libtls.dylib"}},
      {"a universal executable whose x86_64 slice alone loads a library",
       [](BundleScriptsTest& t) {
         // The arm64 slice loads system libraries only, so reading just that slice would miss
         // libintel.
         const fs::path lib = t.keg("intel");
         t.link(lib / "libintel.dylib", {}, {}, (lib / "libintel.dylib").string(), "x86_64");
         t.link(t.root_ / "exe-arm64", kSystem);
         t.link(t.root_ / "exe-x86_64", {(lib / "libintel.dylib").string()}, {}, "", "x86_64");
         t.universal(t.exe_, t.root_ / "exe-arm64", t.root_ / "exe-x86_64");
       },
       {"libintel.dylib"}},
      {"two libraries with one file name from two kegs",
       [](BundleScriptsTest& t) {
         // Both kegs offer libutil.dylib, so one copy needs another name and its reference must
         // follow. Only the second library loads libz, which lets the verify step below tell the
         // two apart.
         const fs::path one = t.keg("one"), two = t.keg("two");
         t.link(one / "libutil.dylib", {}, {}, (one / "libutil.dylib").string());
         t.link(two / "libutil.dylib", {"/usr/lib/libz.1.dylib"}, {},
                (two / "libutil.dylib").string());
         t.link(t.exe_, {(one / "libutil.dylib").string(), (two / "libutil.dylib").string()});
       },
       {"libutil.dylib", "2-libutil.dylib"},
       [](BundleScriptsTest& t) {
         // otool prints each load after a tab and follows the name with a space, so searching with
         // both matches the whole name.
         const std::string exe = t.run("llvm-otool-14", {"-L", t.exe_.string()}).standard_output;
         EXPECT_NE(exe.find("\t@rpath/libutil.dylib "), std::string::npos) << exe;
         EXPECT_NE(exe.find("\t@rpath/2-libutil.dylib "), std::string::npos) << exe;
         const std::string second =
             t.run("llvm-otool-14", {"-L", (t.frameworks_ / "2-libutil.dylib").string()})
                 .standard_output;
         EXPECT_NE(second.find("/usr/lib/libz.1.dylib"), std::string::npos)
             << "2-libutil.dylib must be the second keg's library";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bundle_);
    fs::remove_all(brew_);
    fs::remove(root_ / "codesign.log");
    c.setup(*this);
    if (HasFatalFailure())
      return;
    // Shows that the later pass is earned by bundling. The system-only case is left out because
    // its app is already acceptable.
    if (!c.carried.empty()) {
      EXPECT_EQ(check_bundle().exit_status, 1) << "the unbundled app must be refused";
    }
    const ProgramOutcome first = bundle_libraries();
    ASSERT_EQ(first.exit_status, 0) << first.standard_error;
    EXPECT_EQ(frameworks(), c.carried);
    // Each copy is signed once, after it was rewritten.
    std::string signs;
    // One line per carried library, in the argument order the script hands to codesign. Anything
    // else it signed, such as the executable, would make the sets differ.
    for (const std::string& name : c.carried)
      signs += "--force --options runtime --timestamp=none --sign - " +
               (frameworks_ / name).string() + "\n";
    // Multisets ignore the order of signing but keep duplicates, so a copy signed twice fails the
    // comparison.
    std::multiset<std::string> logged, expected;
    std::istringstream log(read_file(root_ / "codesign.log")), want(signs);
    for (std::string line; std::getline(log, line);)
      logged.insert(line);
    for (std::string line; std::getline(want, line);)
      expected.insert(line);
    // Compared before the second bundling run, which would append to the same log if it signed
    // anything.
    EXPECT_EQ(logged, expected);
    const ProgramOutcome checked = check_bundle();
    EXPECT_EQ(checked.exit_status, 0) << checked.standard_error;
    if (c.verify)
      c.verify(*this);
    // Run again on the bundled app, as a rebuild that keeps the bundle would: nothing to do.
    const ProgramOutcome rerun = bundle_libraries();
    ASSERT_EQ(rerun.exit_status, 0) << rerun.standard_error;
    EXPECT_EQ(frameworks(), c.carried);
    const ProgramOutcome rechecked = check_bundle();
    EXPECT_EQ(rechecked.exit_status, 0) << rechecked.standard_error;
  }
}

TEST_F(BundleScriptsTest, ALoadNoRunPathFindsStopsTheBundling) {
  // The folder in the run path is never created. Linking still works because the linker needs only
  // the stub, so the missing library first matters when the script looks for it.
  link(exe_, {"@rpath/libgone.dylib"}, {(brew_ / "lib").string()});
  const ProgramOutcome outcome = bundle_libraries();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_NE(outcome.standard_error.find(
                "Contents/MacOS/talvane-helper loads @rpath/libgone.dylib, which none of its run "
                "paths finds"),
            std::string::npos)
      << outcome.standard_error;
}

// Bundles put together by hand: every way a load, a run path or a link can lead out of the
// bundle, or name nothing loadable, is refused with the file and the reason.
TEST_F(BundleScriptsTest, TheCheckRefusesEveryLoadThatLeavesTheBundle) {
  using Setup = std::function<void(BundleScriptsTest&)>;
  // The set-ups capture this list and the next by reference, so both must be declared before the
  // table and outlive it.
  const std::vector<std::string> kCarried = {"@rpath/libfoo.dylib"};
  const std::vector<std::string> kFrameworksRpath = {"@executable_path/../Frameworks"};
  const struct {
    const char* name;
    Setup setup;
    // Pieces of text that must each appear in standard error. A non-empty list also means exit
    // status 1.
    std::vector<std::string> refusals;  // empty: the bundle passes
  } cases[] = {
      {"libraries carried in Frameworks by @rpath, @loader_path and @executable_path",
       [&](BundleScriptsTest& t) {
         t.link(t.exe_, with_system(kCarried), kFrameworksRpath);
         // libfoo lies in Frameworks, so both of its run paths come back to that folder:
         // "@loader_path/" directly, and "@loader_path/../Frameworks/./" by going up and down
         // again. The check has to resolve such paths, not compare their text.
         t.link(t.frameworks_ / "libfoo.dylib",
                {"@loader_path/libbar.dylib", "@executable_path/../Frameworks/libbaz.dylib",
                 "@rpath/libbaz.dylib"},
                {"@loader_path/", "@loader_path/../Frameworks/./"}, "@rpath/libfoo.dylib");
         t.link(t.frameworks_ / "libbar.dylib", {}, {}, "@rpath/libbar.dylib");
         t.link(t.frameworks_ / "libbaz.dylib", {}, {}, "@rpath/libbaz.dylib");
         // A link inside the bundle, and a text file that loads nothing.
         fs::create_symlink("libbar.dylib", t.frameworks_ / "libbar.1.dylib");
         fs::create_directories(t.bundle_ / "Contents/Resources");
         std::ofstream(t.bundle_ / "Contents/Resources/notes.txt") << "/opt/homebrew/lib\n";
       },
       {}},
      {"Homebrew's library loaded by its path, by the executable and a carried library",
       [&](BundleScriptsTest& t) {
         // The executable and the carried library are each at fault, and both refusals must
         // appear, so the check can't stop at the first.
         t.link(t.exe_, with_system({"/opt/homebrew/opt/curl/lib/libcurl.4.dylib", kCarried[0]}),
                kFrameworksRpath);
         t.link(t.frameworks_ / "libfoo.dylib", {"/usr/local/lib/libssl.3.dylib"}, {},
                "@rpath/libfoo.dylib");
       },
       {"Contents/MacOS/talvane-helper: loads /opt/homebrew/opt/curl/lib/libcurl.4.dylib from "
        "outside the bundle and the system",
        "Contents/Frameworks/libfoo.dylib: loads /usr/local/lib/libssl.3.dylib from outside the "
        "bundle and the system"}},
      {"a system path that climbs out with ..",
       [&](BundleScriptsTest& t) {
         // The text begins with /usr/lib/, but the two ".." steps lead to
         // /opt/homebrew/lib/libx.dylib. Testing the prefix alone would accept it.
         t.link(t.exe_, {"/usr/lib/../../opt/homebrew/lib/libx.dylib"});
       },
       {"Contents/MacOS/talvane-helper: loads /usr/lib/../../opt/homebrew/lib/libx.dylib from "
        "outside the bundle and the system"}},
      {"@loader_path and @executable_path loads that climb out with ..",
       [&](BundleScriptsTest& t) {
         // From Contents/MacOS, one ".." reaches Contents, two reach Talvane.app and three the
         // folder that holds it. The second load therefore names the libfoo.dylib linked just
         // below, beside the bundle.
         t.link(t.exe_, {"@loader_path/../../../../opt/homebrew/lib/libx.dylib",
                         "@executable_path/../../../libfoo.dylib"});
         // Both exist, so only the climbing is at fault.
         t.link(t.root_ / "libfoo.dylib", {}, {}, "@rpath/libfoo.dylib");
       },
       {"Contents/MacOS/talvane-helper: loads "
        "@loader_path/../../../../opt/homebrew/lib/libx.dylib from outside the bundle",
        "Contents/MacOS/talvane-helper: loads @executable_path/../../../libfoo.dylib from outside "
        "the bundle"}},
      {"run paths into Homebrew and out of the bundle",
       [&](BundleScriptsTest& t) {
         // No library is loaded through these run paths; searching outside is refused on its own.
         // "@loader_path/../.." ends at Talvane.app itself, still inside, and has no refusal in
         // the list.
         t.link(t.exe_, {},
                {"/opt/homebrew/lib", "@executable_path/../../../lib", "@loader_path/../.."});
       },
       {"Contents/MacOS/talvane-helper: searches /opt/homebrew/lib, outside the bundle",
        "Contents/MacOS/talvane-helper: searches @executable_path/../../../lib, outside the "
        "bundle"}},
      {"an @rpath load whose file is not in the bundle",
       [&](BundleScriptsTest& t) { t.link(t.exe_, kCarried, kFrameworksRpath); },
       {"Contents/MacOS/talvane-helper: loads @rpath/libfoo.dylib, which no run path finds in "
        "the bundle"}},
      {"a carried library that is a link to a file outside",
       [&](BundleScriptsTest& t) {
         t.link(t.exe_, kCarried, kFrameworksRpath);
         t.link(t.root_ / "libfoo.dylib", {}, {}, "@rpath/libfoo.dylib");
         fs::create_directories(t.frameworks_);
         // The target is a real library, so the link is refused for where it leads. The expected
         // texts stop at "a link to" because the path after it changes with the process number.
         fs::create_symlink(t.root_ / "libfoo.dylib", t.frameworks_ / "libfoo.dylib");
       },
       {"Contents/Frameworks/libfoo.dylib: is a link to ",
        "Contents/MacOS/talvane-helper: loads @rpath/libfoo.dylib, a link to "}},
      {"the Frameworks folder a link to a folder outside",
       [&](BundleScriptsTest& t) {
         t.link(t.exe_, kCarried, kFrameworksRpath);
         t.link(t.root_ / "outside/libfoo.dylib", {}, {}, "@rpath/libfoo.dylib");
         // Linking the executable first creates Contents, which must exist before this link can be
         // placed in it.
         fs::create_directory_symlink(t.root_ / "outside", t.frameworks_);
       },
       {"Contents/Frameworks: is a link to ",
        "Contents/MacOS/talvane-helper: loads @rpath/libfoo.dylib, a link to "}},
      {"a text file named .dylib",
       [&](BundleScriptsTest& t) {
         t.link(t.exe_, kCarried, kFrameworksRpath);
         fs::create_directories(t.frameworks_);
         // The load resolves to an existing file inside the bundle, so only its content is wrong.
         // It is reported twice, once for the file and once for the load that reaches it.
         std::ofstream(t.frameworks_ / "libfoo.dylib") << "not a library\n";
       },
       {"Contents/Frameworks/libfoo.dylib: is named .dylib but is not a Mach-O file",
        "Contents/MacOS/talvane-helper: loads @rpath/libfoo.dylib, which is not a Mach-O file"}},
      {"a universal executable whose x86_64 slice alone loads from Homebrew",
       [&](BundleScriptsTest& t) {
         // The arm64 slice is clean, so the refusal can come only from reading the x86_64 slice as
         // well.
         t.link(t.root_ / "exe-arm64", kSystem);
         t.link(t.root_ / "exe-x86_64", {"/usr/local/opt/curl/lib/libcurl.4.dylib"}, {}, "",
                "x86_64");
         t.universal(t.exe_, t.root_ / "exe-arm64", t.root_ / "exe-x86_64");
       },
       {"Contents/MacOS/talvane-helper: loads /usr/local/opt/curl/lib/libcurl.4.dylib from "
        "outside the bundle and the system"}},
      {"a Mach-O file cut short",
       [&](BundleScriptsTest& t) {
         t.link(t.exe_, kSystem);
         // The first 300 bytes keep the magic number that marks a Mach-O file, while the rest of
         // what the header describes is gone. The file must be refused, not passed over as
         // something else.
         fs::resize_file(t.exe_, 300);
       },
       {"Contents/MacOS/talvane-helper: lipo cannot read it"}},
      {"no Mach-O file at all",
       [&](BundleScriptsTest& t) {
         // With a Contents folder the argument counts as a bundle, so the result is a refusal with
         // status 1 and not the usage error tested at the end.
         fs::create_directories(t.bundle_ / "Contents");
         std::ofstream(t.bundle_ / "Contents/Info.plist") << "<plist/>";
       },
       {"check-bundle: no Mach-O file in"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bundle_);
    // These files lie beside the bundle, and removing the bundle deletes links into them but not
    // their targets. Left in place, they would still be there for later cases.
    fs::remove_all(root_ / "outside");
    fs::remove(root_ / "libfoo.dylib");
    c.setup(*this);
    if (HasFatalFailure())
      return;
    const ProgramOutcome outcome = check_bundle();
    EXPECT_EQ(outcome.exit_status, c.refusals.empty() ? 0 : 1) << outcome.standard_error;
    for (const std::string& refusal : c.refusals)
      EXPECT_NE(outcome.standard_error.find(refusal), std::string::npos) << outcome.standard_error;
    // A bundle that passes must also do so silently, so a stray warning fails the case.
    if (c.refusals.empty()) {
      EXPECT_EQ(outcome.standard_error, "");
    }
  }
}

// Status 2 keeps a wrong call apart from status 1, a bundle that was examined and refused. Both no
// argument at all and an .app folder with nothing in it count as wrong calls.
TEST_F(BundleScriptsTest, AFolderThatIsNoBundleIsAUsageError) {
  fs::create_directories(root_ / "Empty.app");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{(root_ / "Empty.app").string()}}) {
    const ProgramOutcome outcome = script("check-bundle.sh", args);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_TRUE(outcome.standard_error.starts_with("usage:"));
  }
}

}  // namespace
}  // namespace talvane
