// The WAV readers against any bytes: neither crashes, and the streamed reader, fed in two
// pieces cut where the input says, gives the samples of every file the whole-file reader takes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "server/wav_reader.h"
#include "server/wav_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvane::server;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const auto whole = decode_wav_16k_mono(file);

  const std::size_t cut = size == 0 ? 0 : (data[size - 1] * size / 256);
  WavStream stream;
  std::vector<std::int16_t> samples;
  bool read = true;
  for (const std::string_view piece : {file.substr(0, cut), file.substr(cut)}) {
    auto got = stream.feed(piece);
    if (!got) {
      read = false;
      break;
    }
    samples.insert(samples.end(), got->begin(), got->end());
  }
  read = read && stream.finish().ok();
  if (whole.ok() && (!read || samples != *whole))
    __builtin_trap();
  return 0;
}
