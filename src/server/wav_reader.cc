#include "server/wav_reader.h"

#include <optional>
#include <string>

#include <fmt/format.h>

namespace talvane::server {
namespace {

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

}  // namespace

std::uint32_t u32_le(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(bytes, at)) |
         static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16;
}

Error bad_audio(std::string why) {
  return Error(std::move(why)).context("could not decode audio");
}

WavFormat wav_format_at(std::string_view chunk) {
  return WavFormat{u16_at(chunk, 0), u16_at(chunk, 2), u32_le(chunk, 4), u16_at(chunk, 14)};
}

Status check_wav_format(const WavFormat& format) {
  if (format.encoding != 1)
    return bad_audio(fmt::format("format code {} is not integer PCM", format.encoding));
  if (format.channels != 1)
    return bad_audio(fmt::format("{} channels, expected mono", format.channels));
  if (format.rate != kSampleRate)
    return bad_audio(fmt::format("{} Hz, expected {} Hz", format.rate, kSampleRate));
  if (format.bits != 16)
    return bad_audio(fmt::format("{} bits per sample, expected 16", format.bits));
  return {};
}

Result<std::vector<std::int16_t>> decode_wav_16k_mono(std::string_view file) {
  if (file.size() < 12 || file.substr(0, 4) != "RIFF" || file.substr(8, 4) != "WAVE")
    return bad_audio("not a RIFF/WAVE file");

  std::optional<WavFormat> format;
  std::size_t at = 12;
  while (file.size() - at >= 8) {
    const std::string_view id = file.substr(at, 4);
    const std::uint32_t size = u32_le(file, at + 4);
    const std::size_t body = at + 8;
    if (size > file.size() - body)
      return bad_audio(fmt::format("the \"{}\" chunk runs past the end of the file",
                                   id == "data" || id == "fmt " ? id : "other"));
    if (id == "fmt ") {
      if (size < 16)
        return bad_audio("the format chunk is too short");
      format = wav_format_at(file.substr(body));
    } else if (id == "data") {
      if (!format)
        return bad_audio("no format chunk before the data");
      if (Status checked = check_wav_format(*format); !checked)
        return std::move(checked).error();
      if (size % 2 != 0)
        return bad_audio("the data chunk ends inside a sample");
      std::vector<std::int16_t> samples(size / 2);
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(u16_at(file, body + 2 * i));
      return samples;
    }
    // Chunks are padded to an even length.
    const std::size_t next = body + size + (size % 2);
    if (next > file.size())
      break;
    at = next;
  }
  return bad_audio(format ? "no data chunk" : "no format chunk");
}

}  // namespace talvane::server
