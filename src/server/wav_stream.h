// A WAV file read as it arrives, for streamed recordings: the samples of its data chunk come
// out as soon as they are whole. A data chunk whose size reads 0xFFFFFFFF runs to the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "server/wav_reader.h"

namespace talvane::server {

// The RIFF and data sizes of a recording whose length is not known while it is sent.
inline constexpr std::uint32_t kUnknownWavLength = 0xFFFFFFFF;

class WavStream {
 public:
  // The samples completed by these bytes, possibly none; failures read as those of
  // decode_wav_16k_mono.
  Result<std::vector<std::int16_t>> feed(std::string_view bytes);
  // At the end of the file: whether it ended where a file may end.
  Status finish();

 private:
  enum class Step { riff, chunk_head, format, skip, data, after_data };
  Status take_header(std::string_view bytes);

  Step step_ = Step::riff;
  std::string held_;  // an incomplete header, or the first byte of a sample
  std::optional<WavFormat> format_;
  std::uint64_t remaining_ = 0;  // of the chunk being read
  bool open_ended_ = false;
};

}  // namespace talvane::server
