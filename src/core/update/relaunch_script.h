// The script that replaces the installed application once this process has ended, and
// reopens whichever version is then in place.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace talvane {

struct RelaunchPlan {
  long pid = 0;                       // the process to outlive
  std::filesystem::path staged;       // the verified new bundle in the cache folder
  std::filesystem::path destination;  // the installed bundle, "/Applications/Talvane.app"
  std::filesystem::path log;          // appended to, never removed
  int wait_limit_seconds = 30;        // past this the old process is taken to be stuck
};

// The script's text for /bin/sh. It copies the new bundle beside the destination under a new
// name, moves the installed one aside, moves the copy into place, and puts the old one back
// when anything fails; it then opens the destination in every case.
std::string relaunch_script(const RelaunchPlan& plan);

// Starts `argv` with its standard streams on /dev/null in a session of its own, so that it
// outlives this process and whatever ends this process's group; does not wait for it.
Status start_detached(const std::vector<std::string>& argv);

}  // namespace talvane
