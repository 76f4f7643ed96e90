#include "core/upload/wav.h"

#include <cmath>

#include "core/upload/resample.h"

namespace talvane {
namespace {

void put_u16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value & 0xFF);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

void put_tag(std::uint8_t* out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<std::uint8_t>(tag[i]);
}

void put_header(std::uint8_t* out, std::uint32_t riff_size, std::uint32_t data_size) {
  put_tag(out, "RIFF");
  put_u32(out + 4, riff_size);
  put_tag(out + 8, "WAVE");
  put_tag(out + 12, "fmt ");
  put_u32(out + 16, 16);
  put_u16(out + 20, 1);  // integer PCM
  put_u16(out + 22, 1);  // mono
  put_u32(out + 24, kUploadRate);
  put_u32(out + 28, kUploadRate * 2);
  put_u16(out + 32, 2);
  put_u16(out + 34, 16);
  put_tag(out + 36, "data");
  put_u32(out + 40, data_size);
}

}  // namespace

std::int16_t to_pcm16(float sample) {
  if (std::isnan(sample))
    return 0;
  const float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
  const float scaled = clamped * 32767.0f;
  return static_cast<std::int16_t>(std::round(scaled));
}

std::vector<std::uint8_t> encode_wav_16k(std::span<const float> samples) {
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  // Sized once: the PCM bytes are written straight behind the header.
  std::vector<std::uint8_t> wav(kWavHeaderSize + samples.size() * 2);
  std::uint8_t* out = wav.data();
  put_header(out, data_size + 36, data_size);
  write_pcm16(samples, out + kWavHeaderSize);
  return wav;
}

std::array<std::uint8_t, kWavHeaderSize> wav_stream_header() {
  std::array<std::uint8_t, kWavHeaderSize> header{};
  put_header(header.data(), kWavUnknownSize, kWavUnknownSize);
  return header;
}

void write_pcm16(std::span<const float> samples, std::uint8_t* out) {
  for (float sample : samples) {
    put_u16(out, static_cast<std::uint16_t>(to_pcm16(sample)));
    out += 2;
  }
}

}  // namespace talvane
