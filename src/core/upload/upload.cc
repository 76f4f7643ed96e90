#include "core/upload/upload.h"

#include <utility>
#include <vector>

#include "core/base/text.h"
#include "core/log/log.h"
#include "core/net/client.h"
#include "core/upload/resample.h"
#include "core/upload/wav.h"

namespace talvane {
namespace {

// Absent optional strings show as a bare none, which a present text cannot look like:
// present ones are always quoted.
std::string quoted_or_none(const std::optional<std::string>& text) {
  return text ? escaped_quoted(*text) : std::string("none");
}

}  // namespace

Result<TalvaneResult> transcribe_only(const Config& config, std::span<const float> samples,
                                      std::uint32_t rate) {
  const auto encoding = std::chrono::steady_clock::now();
  std::vector<float> resampled;
  std::span<const float> at_16k = samples;
  if (!samples.empty() && rate != kUploadRate) {
    resampled = resample_to_16k(samples, rate);
    at_16k = resampled;
  }
  if (at_16k.size() > kWavMaxSamples)
    return Error("recording too long for a WAV file");
  const std::vector<std::uint8_t> wav = encode_wav_16k(at_16k);
  const std::chrono::duration<double, std::milli> encode_time =
      std::chrono::steady_clock::now() - encoding;
  logger(kLogShell)->info("wav {} bytes", wav.size());

  // An OpenAI-compatible server cleans up nothing, and the utility does not either: its
  // Whisper-class transcripts come punctuated and capitalised already.
  Result<TalvaneResult> result =
      speaks_openai(config)
          ? take_answer(config,
                        openai_transcribe(config.server_url, config.api_token, wav, config.model))
          : take_answer(config, talvane(config.server_url, config.api_token, wav, config.cleanup,
                                        normalize_cleanup_engine(config.cleanup_engine)));
  if (result.ok())
    result->encode_time = encode_time;
  return result;
}

Result<TalvaneResult> take_answer(const Config& config, Result<TalvaneResponse> answer) {
  if (!answer.ok())
    return std::move(answer).error();
  TalvaneResponse& response = *answer;
  logger(kLogShell)->info("stt {}ms cleanup {}ms cleaned={} engine={} err={}", response.stt_ms,
                          response.cleanup_ms, response.cleaned,
                          quoted_or_none(response.cleanup_engine),
                          quoted_or_none(response.cleanup_error));

  std::string& chosen = response.text.empty() ? response.raw : response.text;
  if (is_blank(chosen))
    return Error("no speech");
  TalvaneResult result;
  result.text = std::move(chosen);
  if (config.cleanup && response.cleanup_error && !is_blank(*response.cleanup_error)) {
    result.cleanup_error = std::move(response.cleanup_error);
  }
  return result;
}

}  // namespace talvane
