// Where the utility keeps its files. Each backend defines these for its platform.
#pragma once

#include <filesystem>

namespace talvane {

// The configuration file (see load_or_default).
std::filesystem::path config_file_path();

// The log file that main opens and "Open Logs" shows.
std::filesystem::path log_file_path();

// The folder of the recordings kept for a retry (see KeptRecordings).
std::filesystem::path kept_recordings_folder();

}  // namespace talvane
