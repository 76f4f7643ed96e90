// Requests as the helper sends them, written by hand for raw connections: the streamed form
// (a chunked body whose WAV header leaves the length open) and a whole recording as WAV.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/upload/wav.h"
#include "raw_connection.h"
#include "server/wav_stream.h"

namespace talvane::server {

inline constexpr std::string_view kBoundary = "talvane-stream-boundary";

inline std::string le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

// The canonical 44-byte header with both sizes unknown.
inline std::string open_wav_header(std::uint32_t rate = 16000) {
  return "RIFF" + le32(kUnknownWavLength) + "WAVEfmt " + le32(16) +
         std::string("\x01\x00\x01\x00", 4) + le32(rate) + le32(rate * 2) +
         std::string("\x02\x00\x10\x00", 4) + "data" + le32(kUnknownWavLength);
}

inline std::string pcm_bytes(const std::vector<std::int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

// Sends the head and the file part's start; the rest is the caller's.
inline void open_stream(RawConnection& connection, std::string_view token,
                        std::uint32_t rate = 16000, std::string_view extra_headers = "") {
  connection.send(fmt::format(
      "POST /v1/talvane/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
      "Content-Type: multipart/form-data; boundary={}\r\nTransfer-Encoding: chunked\r\n{}\r\n",
      token, kBoundary, extra_headers));
  connection.send_chunk(fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\n{}",
      kBoundary, open_wav_header(rate)));
}

inline void close_stream(RawConnection& connection, bool cleanup, std::string_view engine) {
  connection.send_chunk(fmt::format(
      "\r\n--{0}\r\nContent-Disposition: form-data; name=\"cleanup\"\r\n\r\n{1}\r\n--{0}\r\n"
      "Content-Disposition: form-data; name=\"cleanup_engine\"\r\n\r\n{2}\r\n--{0}--\r\n",
      kBoundary, cleanup ? "true" : "false", engine));
  connection.send("0\r\n\r\n");
}

// A WAV file of `samples`, as the helper uploads one whole.
inline std::string wav_of(const std::vector<std::int16_t>& samples) {
  std::vector<float> scaled(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    scaled[i] = static_cast<float>(samples[i]) / 32767.0f;
  const std::vector<std::uint8_t> wav = encode_wav_16k(scaled);
  return std::string(wav.begin(), wav.end());
}

// The whole request of a one-shot upload of `wav`.
inline std::string one_shot_request(std::string_view wav, std::string_view token) {
  const std::string form = fmt::format(
      "--{0}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\n{1}\r\n--{0}--\r\n",
      kBoundary, wav);
  return fmt::format(
      "POST /v1/talvane HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
      "Content-Type: multipart/form-data; boundary={}\r\nContent-Length: {}\r\n\r\n{}",
      token, kBoundary, form.size(), form);
}

// The words of a 200 answer; empty when there are none.
inline std::string words_of(const RawAnswer& answer) {
  const auto record = nlohmann::json::parse(answer.body, nullptr, false);
  return record.is_object() && record.contains("raw") && record["raw"].is_string()
             ? record["raw"].get<std::string>()
             : "";
}

}  // namespace talvane::server
