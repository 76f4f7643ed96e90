// The recordings whose transcription failed, kept so that the user can retry them instead of
// saying it all again: a few owner-only 16 kHz WAV files in one folder, newest last. A file
// goes as soon as its recording is transcribed, when newer ones push it out, or when the user
// deletes them all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/base/error.h"

namespace talvane {

struct KeepLimits {
  std::size_t count = 5;
  // All files together; about 16 minutes of speech at 16 kHz. A recording larger than this
  // alone is not kept.
  std::uintmax_t total_bytes = 32ull * 1024 * 1024;
};

// A kept recording read back: 16 kHz mono samples.
struct KeptRecording {
  std::filesystem::path file;
  std::vector<float> samples;
};

class KeptRecordings {
 public:
  explicit KeptRecordings(std::filesystem::path folder, KeepLimits limits = {});

  const std::filesystem::path& folder() const { return folder_; }

  // Writes the recording as the newest file (the folder created owner-only when missing, the
  // file readable and writable by the owner alone), then deletes the oldest files until the
  // limits hold. Fails, keeping nothing, for an empty recording or one above the limits.
  Result<std::filesystem::path> keep(std::span<const float> samples, std::uint32_t rate);

  // The kept files, oldest first; none when the folder is missing.
  std::vector<std::filesystem::path> files() const;

  // The newest kept recording that can be read; none when nothing is kept. A file that cannot
  // be read or is not one this store wrote is logged and passed over for the one before it;
  // fails when no kept file can be read.
  Result<std::optional<KeptRecording>> newest() const;

  // Deletes one kept file; a file already gone counts as deleted.
  Status remove(const std::filesystem::path& file) const;
  // Deletes every kept file; answers how many there were.
  Result<std::size_t> remove_all() const;

 private:
  std::filesystem::path folder_;
  KeepLimits limits_;
};

}  // namespace talvane
