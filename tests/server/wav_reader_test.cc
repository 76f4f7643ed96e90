// Reading uploaded recordings: what is accepted, and that every refusal reads as bad audio.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/dictation/short_err.h"
#include "server/wav_reader.h"

namespace talvane::server {
namespace {

std::string u16(std::uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string u32(std::uint32_t value) {
  return u16(static_cast<std::uint16_t>(value & 0xFFFF)) +
         u16(static_cast<std::uint16_t>(value >> 16));
}

std::string chunk(const std::string& id, const std::string& body) {
  std::string padded = id + u32(static_cast<std::uint32_t>(body.size())) + body;
  if (body.size() % 2 != 0)
    padded += '\0';
  return padded;
}

std::string fmt_chunk(std::uint16_t encoding = 1, std::uint16_t channels = 1,
                      std::uint32_t rate = 16000, std::uint16_t bits = 16,
                      const std::string& extra = "") {
  const auto align = static_cast<std::uint16_t>(channels * bits / 8);
  return chunk("fmt ", u16(encoding) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) +
                           u16(bits) + extra);
}

std::string riff(const std::string& chunks) {
  return "RIFF" + u32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// Samples 1, -2 and 32767 as little-endian bytes.
const std::string kPcm = u16(1) + u16(static_cast<std::uint16_t>(-2)) + u16(32767);
const std::vector<std::int16_t> kSamples = {1, -2, 32767};

struct Accepted {
  const char* what;
  std::string file;
  std::vector<std::int16_t> samples;
};

TEST(WavReaderTest, ReadsSixteenKilohertzMonoPcm) {
  const Accepted cases[] = {
      {"the helper's own layout", riff(fmt_chunk() + chunk("data", kPcm)), kSamples},
      {"an empty recording", riff(fmt_chunk() + chunk("data", "")), {}},
      {"a format chunk with an extension size",
       riff(fmt_chunk(1, 1, 16000, 16, u16(0)) + chunk("data", kPcm)), kSamples},
      {"an odd-sized chunk before the data, padded",
       riff(fmt_chunk() + chunk("LIST", "abc") + chunk("data", kPcm)), kSamples},
      {"bytes after the data chunk", riff(fmt_chunk() + chunk("data", kPcm)) + "junk", kSamples},
  };
  for (const Accepted& accepted : cases) {
    auto samples = decode_wav_16k_mono(accepted.file);
    ASSERT_TRUE(samples.ok()) << accepted.what << ": " << samples.error().to_string();
    EXPECT_EQ(*samples, accepted.samples) << accepted.what;
  }
}

struct Refused {
  std::string file;
  const char* message;
};

TEST(WavReaderTest, RefusesEverythingElseAsBadAudio) {
  const std::string whole = riff(fmt_chunk() + chunk("data", kPcm));
  const Refused cases[] = {
      {"", "could not decode audio: not a RIFF/WAVE file"},
      {"RIFF", "could not decode audio: not a RIFF/WAVE file"},
      {"not a wav file at all, just text", "could not decode audio: not a RIFF/WAVE file"},
      {"RIFF" + u32(4) + "AVI ", "could not decode audio: not a RIFF/WAVE file"},
      {riff(""), "could not decode audio: no format chunk"},
      {riff(fmt_chunk()), "could not decode audio: no data chunk"},
      {riff(chunk("data", kPcm) + fmt_chunk()),
       "could not decode audio: no format chunk before the data"},
      {riff(chunk("fmt ", "short") + chunk("data", kPcm)),
       "could not decode audio: the format chunk is too short"},
      {riff(fmt_chunk(3, 1, 16000, 32) + chunk("data", kPcm)),
       "could not decode audio: format code 3 is not integer PCM"},
      {riff(fmt_chunk(1, 2) + chunk("data", kPcm)),
       "could not decode audio: 2 channels, expected mono"},
      {riff(fmt_chunk(1, 1, 44100) + chunk("data", kPcm)),
       "could not decode audio: 44100 Hz, expected 16000 Hz"},
      {riff(fmt_chunk(1, 1, 8000) + chunk("data", kPcm)),
       "could not decode audio: 8000 Hz, expected 16000 Hz"},
      {riff(fmt_chunk(1, 1, 16000, 8) + chunk("data", kPcm)),
       "could not decode audio: 8 bits per sample, expected 16"},
      {riff(fmt_chunk() + chunk("data", "abc")),
       "could not decode audio: the data chunk ends inside a sample"},
      // Cut short: the data chunk announces more than the file holds.
      {whole.substr(0, whole.size() - 1),
       "could not decode audio: the \"data\" chunk runs past the end of the file"},
      {riff(fmt_chunk() + "data" + u32(0xFFFFFFFF) + kPcm),
       "could not decode audio: the \"data\" chunk runs past the end of the file"},
      {riff(fmt_chunk() + "LIST" + u32(1000) + "abc"),
       "could not decode audio: the \"other\" chunk runs past the end of the file"},
  };
  for (const Refused& refused : cases) {
    auto samples = decode_wav_16k_mono(refused.file);
    ASSERT_FALSE(samples.ok()) << refused.message;
    EXPECT_EQ(samples.error().to_string(), refused.message);
    // The helper labels the refusal by these words, behind its own "server 400 …" prefix.
    EXPECT_EQ(short_err(samples.error().context("server 400 Bad Request")), "Bad audio")
        << refused.message;
  }
}

}  // namespace
}  // namespace talvane::server
