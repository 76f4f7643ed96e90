// Open at login on macOS: a per-user launchd agent that starts the utility when it is loaded.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/login/login_item.h"
#include "core/proc/program_runner.h"

namespace talvane {

inline constexpr std::string_view kAgentLabel = "com.tevrin.talvane";
inline constexpr std::string_view kFallbackExePath =
    "/Applications/Talvane.app/Contents/MacOS/talvane-helper";

// "gui/" and the user id: what `id -u` prints, trimmed, when that is non-empty UTF-8 (its exit
// status is not looked at), else this process's real user id.
std::string domain(ProgramRunner& runner);

// The running executable, or kFallbackExePath when the system cannot tell.
std::filesystem::path exe_path();

// ~/Library/LaunchAgents/com.tevrin.talvane.plist; "." stands in for an unknown home.
std::filesystem::path agent_file_path();

// The agent's property list: sixteen lines, the label and the program as XML character data.
// ProcessType Interactive: launchd would otherwise hold the agent to background limits on CPU
// and I/O, and dictation must answer at once.
std::string agent_plist(std::string_view label, std::string_view program);

// Whether the executable runs from the read-only copy Gatekeeper makes of an application
// opened straight from a disk image or a download folder (App Translocation, under
// /private/var/folders/…/AppTranslocation/…). That copy's path changes with every launch.
bool is_translocated(const std::filesystem::path& executable);

// Enabled means the agent file is the one agent_plist makes for exe_path() and launchd has the
// agent loaded: a file naming another executable (the app was moved) counts as not enabled, so
// that enabling rewrites and reloads it. The agent whose job is this very process is never
// booted out, because that would end the utility: disabling then removes the file only, and
// launchd forgets the agent at logout. Enabling is refused for a translocated executable: the
// agent would start a path that is gone after the next login. Commands run through `runner`
// without a time limit.
std::unique_ptr<LoginItem> make_launchd_login_item(ProgramRunner& runner);

}  // namespace talvane
