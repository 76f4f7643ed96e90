// One finished recording to the text to deliver: 16 kHz WAV, upload, choice of the text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/error.h"
#include "core/config/config.h"
#include "core/net/talvane_response.h"

namespace talvane {

struct TalvaneResult {
  // Never empty or blank; exactly as the server sent it.
  std::string text;
  // The server's clean-up failure, only when clean-up was asked for and the message is not
  // blank.
  std::optional<std::string> cleanup_error;
  // How long the 16 kHz WAV file took to make before the upload; zero when it was streamed.
  std::chrono::duration<double, std::milli> encode_time{};
};

// Blocks for the whole server request, the server's own upload or, for a server of the
// "openai" kind, its transcription request with the configured model (no clean-up there). Fails
// with the upload's error unchanged, or with "no speech" when the server heard nothing. Logs "wav
// {} bytes" and the server's timings; there an absent engine or clean-up error shows as a bare
// none, present ones quoted.
Result<TalvaneResult> transcribe_only(const Config& config, std::span<const float> samples,
                                      std::uint32_t rate);

// The second half of transcribe_only: an upload's answer, or its error unchanged, to the text
// to deliver, with the server's timings logged.
Result<TalvaneResult> take_answer(const Config& config, Result<TalvaneResponse> answer);

}  // namespace talvane
