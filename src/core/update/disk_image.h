// Mounting and unmounting a disk image with hdiutil, through the program runner.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.h"
#include "core/proc/program_runner.h"

namespace talvane {

// The mount point in `hdiutil attach -plist` output, read with an XML parser so that entities
// such as &amp; in a volume name are decoded: the first "mount-point" value, else the first
// string that begins with "/Volumes/". Fails with "could not find DMG mount point".
Result<std::filesystem::path> mount_point_from_plist(std::string_view plist);

// Mounts read-only and hidden from the Finder; returns the mount point. Fails with the context
// "hdiutil attach" when it cannot start, or "hdiutil attach: <its error output>".
Result<std::filesystem::path> attach_dmg(ProgramRunner& programs,
                                         const std::filesystem::path& image);

// Unmounts; the outcome is ignored, a failure to start included.
void detach_dmg(ProgramRunner& programs, const std::filesystem::path& mount_point);

}  // namespace talvane
