// Quoting for the shell, the file digest, the plist reader and the signature's team and
// requirement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/proc/posix_program_runner.h"
#include "core/update/code_signature.h"
#include "core/update/disk_image.h"
#include "core/update/sh_quote.h"
#include "core/update/sha256_file.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;

TEST(ShQuote, QuotesEveryByteAndTheShellGivesItBack) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"/Users/a b/$HOME/`x`/\\n", "'/Users/a b/$HOME/`x`/\\n'"},
      {"line\nfeed", "'line\nfeed'"},
      {"bad \xff\xfe utf-8", "'bad \xff\xfe utf-8'"},
      {"\"double\" *?[]", "'\"double\" *?[]'"},
  };
  PosixProgramRunner shell;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(sh_quote(c.text), c.quoted);
    auto echoed = shell.run({"/bin/sh", {"-c", "printf %s " + sh_quote(c.text)}, {}});
    ASSERT_TRUE(echoed.ok());
    EXPECT_EQ(echoed->standard_output, c.text);
  }
}

TEST(Sha256File, LowercaseHexOfTheBytesOrTheReadError) {
  const fs::path file = fs::temp_directory_path() / ("talvane-sha-" + std::to_string(::getpid()));
  struct Case {
    std::string bytes;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Larger than one read.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::binary) << c.bytes;
    auto digest = sha256_file(file);
    ASSERT_TRUE(digest.ok()) << digest.error().to_string();
    EXPECT_EQ(*digest, c.digest);
  }
  fs::remove(file);
  auto missing = sha256_file(file);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "read " + file.string() + ": No such file or directory");
}

TEST(MountPointFromPlist, ReadsThePlistWithEntitiesDecoded) {
  const std::string head =
      R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>system-entities</key><array>)";
  const std::string tail = "</array></dict></plist>\n";
  struct Case {
    std::string entities;
    std::string want;  // empty: no mount point
  };
  const Case cases[] = {
      {"<dict><key>dev-entry</key><string>/dev/disk4</string></dict>"
       "<dict><key>mount-point</key><string>/Volumes/Talvane &amp; Co &lt;1&gt;</string></dict>",
       "/Volumes/Talvane & Co <1>"},
      // The mount point need not be under /Volumes.
      {"<dict><key>mount-point</key>\n  <string>  /private/tmp/mnt  </string></dict>",
       "/private/tmp/mnt"},
      // Without a mount-point key, the first string under /Volumes/.
      {"<dict><key>other</key><string>/Volumes/Other</string></dict>", "/Volumes/Other"},
      // A mount-point later in the list wins over an earlier /Volumes/ string.
      {"<dict><key>x</key><string>/Volumes/Earlier</string></dict>"
       "<dict><key>mount-point</key><string>/Volumes/Real</string></dict>",
       "/Volumes/Real"},
      // A key's own text is no mount point.
      {"<dict><key>/Volumes/Key</key><true/></dict>", ""},
      {"<dict><key>dev-entry</key><string>/dev/disk4</string></dict>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entities);
    auto mount = mount_point_from_plist(head + c.entities + tail);
    if (c.want.empty()) {
      ASSERT_FALSE(mount.ok());
      EXPECT_EQ(mount.error().to_string(), "could not find DMG mount point");
    } else {
      ASSERT_TRUE(mount.ok()) << mount.error().to_string();
      EXPECT_EQ(mount->string(), c.want);
    }
  }
  for (const std::string broken : {"", "not xml /Volumes/Talvane", "<plist><dict>"}) {
    auto mount = mount_point_from_plist(broken);
    ASSERT_FALSE(mount.ok());
    EXPECT_EQ(mount.error().to_string(), "could not find DMG mount point");
  }
}

TEST(TeamIdentifierIn, TheValueOfItsLine) {
  EXPECT_EQ(team_identifier_in("Identifier=com.tevrin.talvane\nTeamIdentifier=ABCDE12345\n"),
            "ABCDE12345");
  EXPECT_EQ(team_identifier_in("TeamIdentifier=  XYZ  "), "XYZ");
  EXPECT_EQ(team_identifier_in("TeamIdentifier=not set\n"), std::nullopt);
  EXPECT_EQ(team_identifier_in("TeamIdentifier=\n"), std::nullopt);
  EXPECT_EQ(team_identifier_in("Identifier=x\nSignature=adhoc\n"), std::nullopt);
  EXPECT_EQ(team_identifier_in("OtherTeamIdentifier=NO\n"), std::nullopt);
}

TEST(TeamRequirement, OnlyAPlainTeamGoesIntoTheRequirement) {
  // This application, under a Developer ID Application certificate of the team.
  EXPECT_EQ(team_requirement("ABCDE12345").value(),
            R"(identifier "com.tevrin.talvane" and anchor apple generic and )"
            R"(certificate 1[field.1.2.840.113635.100.6.2.6] exists and )"
            R"(certificate leaf[field.1.2.840.113635.100.6.1.13] exists and )"
            R"(certificate leaf[subject.OU] = "ABCDE12345")");
  // Anything that could end the quoted string or add a clause is refused.
  for (const std::string_view team :
       {"", "abcde12345", "ABCDE 12345", "ABC\"DE", "A\nB", "ABC) or anchor trusted (", "ÄBC"}) {
    const auto requirement = team_requirement(team);
    ASSERT_FALSE(requirement.ok()) << team;
    EXPECT_TRUE(requirement.error().to_string().starts_with("unexpected Team Identifier \""));
  }
}

TEST(BundleOf, TheEnclosingAppFolder) {
  EXPECT_EQ(bundle_of("/Applications/Talvane.app/Contents/MacOS/talvane-helper"),
            fs::path("/Applications/Talvane.app"));
  EXPECT_EQ(bundle_of("/Users/me/Build/Talvane.app/Contents/MacOS/talvane-helper"),
            fs::path("/Users/me/Build/Talvane.app"));
  EXPECT_EQ(bundle_of("/usr/local/bin/talvane-helper"), std::nullopt);
}

}  // namespace
}  // namespace talvane
