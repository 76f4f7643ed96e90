/*
 * Stores failed recordings as 16 kHz WAV files named by the time of keeping, and reads them back
 * for a retry. Keeping resamples and encodes the samples, writes the file, then trims the folder
 * from the oldest end; reading starts at the newest end and accepts a file only if its header
 * matches what the encoder writes. No list is held in memory: files() scans the folder whenever
 * one is needed, and its sorted order decides which file is oldest or newest.
 */
#include "core/dictation/kept_recordings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/replace_file.h"
#include "core/log/log.h"
#include "core/upload/resample.h"
#include "core/upload/wav.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "recording-";
constexpr std::string_view kSuffix = ".wav";
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

bool is_kept_name(const std::string& name) {
  return name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

// Names that sort by age: the time of keeping in nanoseconds, zero-padded.
fs::path fresh_name(const fs::path& folder) {
  auto stamp = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
  std::error_code error;
  while (true) {
    // Twenty digits hold the largest 64-bit value, so the names have one width and sort as text
    // the way their numbers do; unpadded, 10 would come before 9.
    fs::path file = folder / fmt::format("{}{:020}{}", kPrefix, stamp, kSuffix);
    if (!fs::exists(file, error))
      return file;
    // The name is taken, so the next nanosecond is tried, which still sorts after the file in the
    // way.
    ++stamp;
  }
}

// The folder, owner-only whether it is new or was there already.
Status make_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    return Error::from_error_code(error).context("create " + folder.string());
  if (::chmod(folder.c_str(), 0700) != 0)
    return Error::from_errno(errno).context("restrict " + folder.string());
  return {};
}

std::uint32_t little_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Lowest byte first: 24 00 00 00 (hex) gives 36. The cast through unsigned char matters where
  // char is signed, since a byte such as 0x80 would otherwise spread ones into the higher bits.
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

std::uint16_t little_u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The samples of a file this store wrote: encode_wav_16k's header, then 16-bit PCM.
Result<std::vector<float>> decode_kept(const std::string& bytes) {
  const std::string header = bytes.substr(0, std::min(bytes.size(), kWavHeaderSize));
  const std::vector<std::uint8_t> expected = encode_wav_16k({});
  // The smaller size keeps a file shorter than the header from wrapping below zero. Such a file
  // then fails the header length test, which must come first because little_u32 does not check
  // bounds.
  const std::size_t data_bytes = bytes.size() - std::min(bytes.size(), kWavHeaderSize);
  // Everything but the two sizes must be as written; the sizes must match the file.
  bool same = header.size() == kWavHeaderSize && data_bytes % 2 == 0 &&
              little_u32(header, 4) == 36 + data_bytes && little_u32(header, 40) == data_bytes;
  // Bytes 4 to 7 and 40 to 43 hold the sizes, tested above; the rest must equal the header of an
  // empty recording, so a WAV of another sample rate is refused.
  for (std::size_t i = 0; same && i < kWavHeaderSize; ++i) {
    const bool size_field = (i >= 4 && i < 8) || i >= 40;
    same = size_field || static_cast<std::uint8_t>(header[i]) == expected[i];
  }
  if (!same)
    return Error("not a kept recording");
  std::vector<float> samples(data_bytes / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto pcm = static_cast<std::int16_t>(little_u16(bytes, kWavHeaderSize + 2 * i));
    // Full scale 32767 becomes 1.0, and -32768 lands just below -1.0.
    samples[i] = static_cast<float>(pcm) / 32767.0f;
  }
  return samples;
}

Result<std::vector<float>> read_kept(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof())
    return Error("cannot read " + file.string());
  auto samples = decode_kept(bytes);
  if (!samples.ok())
    return std::move(samples).error().context(file.string());
  return samples;
}

}  // namespace

KeptRecordings::KeptRecordings(fs::path folder, KeepLimits limits)
    : folder_(std::move(folder)), limits_(limits) {}

Result<fs::path> KeptRecordings::keep(std::span<const float> samples, std::uint32_t rate) {
  if (samples.empty())
    return Error("an empty recording is not kept");
  // 16 kHz as the server takes it: a third of a 48 kHz float recording's size, and a retry
  // uploads the very bytes the failed upload sent.
  const std::vector<float> upload = resample_to_16k(samples, rate);
  if (upload.size() > kWavMaxSamples || kWavHeaderSize + 2 * upload.size() > limits_.total_bytes ||
      limits_.count == 0)
    return Error(
        fmt::format("a recording of {} samples at 16 kHz is too long to keep", upload.size()));
  const std::vector<std::uint8_t> wav = encode_wav_16k(upload);
  if (Status made = make_folder(folder_); !made.ok())
    return std::move(made).error();
  const fs::path file = fresh_name(folder_);
  const std::string_view bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
  if (Status written = replace_file(file, bytes, kOwnerOnly); !written.ok())
    return std::move(written).error().context("write " + file.string());

  // The oldest go first, until both the count and the size are within the limits.
  std::vector<fs::path> kept = files();
  std::uintmax_t total = 0;
  std::vector<std::uintmax_t> sizes;
  for (const fs::path& each : kept) {
    std::error_code error;
    // On failure file_size answers the largest value there is; counting 0 instead keeps that out
    // of the total. `sizes` stays index for index with `kept`.
    const std::uintmax_t size = fs::file_size(each, error);
    sizes.push_back(error ? 0 : size);
    total += sizes.back();
  }
  // The last file in the order is never deleted here. With six small files and a count of 5, i = 0
  // sees 6 and deletes the oldest, then i = 1 sees 5 and stops.
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    if (kept.size() - i <= limits_.count && total <= limits_.total_bytes)
      break;
    if (Status removed = remove(kept[i]); !removed.ok())
      return std::move(removed).error().context("make room");
    total -= sizes[i];
  }
  return file;
}

std::vector<fs::path> KeptRecordings::files() const {
  std::vector<fs::path> found;
  std::error_code error;
  // A missing folder sets `error` at once, so the loop body never runs and the list comes back
  // empty.
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && is_kept_name(it->path().filename().string()))
      found.push_back(it->path());
  }
  // Directory order is unspecified. keep() deletes from the front of this order and newest() reads
  // from the back.
  std::sort(found.begin(), found.end());
  return found;
}

Result<std::optional<KeptRecording>> KeptRecordings::newest() const {
  const std::vector<fs::path> kept = files();
  std::optional<Error> unreadable;
  // A damaged newest file must not hide the older recordings behind it for good.
  for (auto file = kept.rbegin(); file != kept.rend(); ++file) {
    auto samples = read_kept(*file);
    if (samples.ok())
      return std::optional<KeptRecording>(KeptRecording{*file, std::move(samples).value()});
    logger(kLogShell)->warn("kept recording skipped: {}", samples.error());
    // Only the first error is held, the one for the newest file, and it is returned only if no
    // older file can be read.
    if (!unreadable)
      unreadable = std::move(samples).error();
  }
  if (unreadable)
    return std::move(*unreadable);
  return std::optional<KeptRecording>();
}

Status KeptRecordings::remove(const fs::path& file) const {
  std::error_code error;
  fs::remove(file, error);
  if (error)
    return Error::from_error_code(error).context("delete " + file.string());
  return {};
}

Result<std::size_t> KeptRecordings::remove_all() const {
  const std::vector<fs::path> kept = files();
  for (const fs::path& file : kept) {
    if (Status removed = remove(file); !removed.ok())
      return std::move(removed).error();
  }
  return kept.size();
}

}  // namespace talvane
