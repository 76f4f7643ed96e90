#include "server/form_upload.h"

#include <utility>

#include <fmt/format.h>

#include "server/wav_reader.h"

namespace talvane::server {
namespace {

constexpr std::size_t kMaxFormParts = 16;
constexpr std::size_t kMaxTextPartBytes = 256;
// A field nobody reads (a transcription prompt, say) is dropped as it arrives; it may be
// longer, within the form's room.
constexpr std::size_t kMaxIgnoredPartBytes = 4096;
constexpr std::size_t kWavHeaderRoom = 4096;
constexpr std::size_t kFormRoom = 16 * 1024;
// The pieces a whole recording is handed to its recogniser in: a recognition whose client
// has gone stops within one of them.
constexpr std::size_t kPieceSamples = kSampleRate;

std::string too_long(const UploadSettings& settings) {
  return fmt::format("the recording is longer than {} seconds", settings.max_audio_seconds);
}

}  // namespace

std::size_t max_wav_bytes(std::size_t max_audio_seconds) {
  return max_audio_seconds * kBytesPerSecond + kWavHeaderRoom;
}

std::size_t max_request_bytes(std::size_t max_audio_seconds) {
  return max_wav_bytes(max_audio_seconds) + kFormRoom;
}

// What the answer needs besides the words; written by the connection before the utterance
// ends, read by the utterance's thread after.
struct FormUpload::Heard {
  UploadFields fields;
  std::size_t samples = 0;
};

FormUpload::FormUpload(const UploadSettings& settings, RecognizerPool& recognizers,
                       UtteranceCount& count, std::string_view boundary, bool streamed,
                       Deliver deliver, AnswerRules rules)
    : settings_(settings),
      recognizers_(recognizers),
      count_(count),
      streamed_(streamed),
      deliver_(std::move(deliver)),
      rules_(std::move(rules)),
      reader_(boundary, {[this](std::string_view name) { return begin_part(name); },
                         [this](std::string_view bytes) { return part_bytes(bytes); },
                         [this] { return end_part(); }}),
      heard_(std::make_shared<Heard>()) {}

FormUpload::~FormUpload() {
  if (utterance_)
    utterance_->cancel();
}

bool FormUpload::refuse(UploadAnswer answer) {
  refused_ = std::move(answer);
  if (utterance_)
    utterance_->cancel();
  return false;
}

void FormUpload::start_utterance() {
  std::shared_ptr<Heard> heard = heard_;
  Deliver deliver = deliver_;
  const UploadSettings settings = settings_;
  auto answer = rules_.answer;
  utterance_ = Utterance::start(
      recognizers_, count_, [heard, deliver, settings, answer](Result<Recognition> recognition) {
        deliver(answer(recognition, heard->samples, heard->fields, settings));
      });
}

bool FormUpload::take_samples(std::vector<std::int16_t> samples) {
  heard_->samples += samples.size();
  if (heard_->samples > settings_.max_audio_seconds * kSampleRate)
    return refuse(refusal(413, too_long(settings_)));
  if (!samples.empty())
    utterance_->add(std::move(samples));
  return true;
}

bool FormUpload::begin_part(std::string_view name) {
  if (++parts_ > kMaxFormParts)
    return refuse(refusal(400, "the form could not be read"));
  part_size_ = 0;
  text_part_ = nullptr;
  in_file_ = name == "file";
  if (in_file_) {
    // The streamed recording is recognised as it arrives: there is only one.
    if (streamed_ && utterance_)
      return refuse(refusal(400, "the form could not be read"));
    if (streamed_)
      start_utterance();
    else
      file_.emplace();
  } else {
    UploadFields& fields = heard_->fields;
    const std::pair<std::string_view, std::string*> kept[] = {
        {"cleanup", &fields.cleanup},
        {"cleanup_engine", &fields.cleanup_engine},
        {"model", &fields.model},
        {"language", &fields.language},
        {"response_format", &fields.response_format},
        {"temperature", &fields.temperature},
    };
    for (const auto& [field, text] : kept) {
      if (name == field) {
        text_part_ = text;
        text_part_->clear();
      }
    }
  }
  return true;
}

bool FormUpload::part_bytes(std::string_view bytes) {
  part_size_ += bytes.size();
  if (!in_file_) {
    if (part_size_ > (text_part_ != nullptr ? kMaxTextPartBytes : kMaxIgnoredPartBytes))
      return refuse(refusal(400, "the form could not be read"));
    if (text_part_ != nullptr)
      text_part_->append(bytes);
    return true;
  }
  if (!streamed_) {
    if (part_size_ > max_wav_bytes(settings_.max_audio_seconds))
      return refuse(refusal(413, fmt::format("the request is larger than {} seconds of audio allow",
                                             settings_.max_audio_seconds)));
    file_->append(bytes);
    return true;
  }
  auto samples = wav_.feed(bytes);
  if (!samples)
    return refuse(refusal(400, samples.error().to_string()));
  return take_samples(std::move(samples).value());
}

bool FormUpload::end_part() {
  if (in_file_ && streamed_) {
    if (Status whole = wav_.finish(); !whole)
      return refuse(refusal(400, whole.error().to_string()));
  }
  in_file_ = false;
  text_part_ = nullptr;
  return true;
}

std::optional<UploadAnswer> FormUpload::feed(std::string_view bytes) {
  if (reader_.feed(bytes) == MultipartReader::State::malformed)
    refuse(refusal(400, "the form could not be read"));
  return refused_;
}

std::optional<UploadAnswer> FormUpload::end() {
  if (refused_)
    return refused_;
  if (reader_.finish() != MultipartReader::State::done)
    return refusal(400, "the form could not be read");
  const bool has_file = streamed_ ? utterance_ != nullptr : file_.has_value();
  if (!has_file)
    return refusal(400, "the form has no \"file\" part");
  if (rules_.check) {
    if (auto refused = rules_.check(heard_->fields)) {
      refuse(std::move(*refused));
      return refused_;
    }
  }
  if (!streamed_) {
    auto samples = decode_wav_16k_mono(*file_);
    file_.reset();
    if (!samples)
      return refusal(400, samples.error().to_string());
    if (samples->size() > settings_.max_audio_seconds * kSampleRate)
      return refusal(413, too_long(settings_));
    start_utterance();
    const std::span<const std::int16_t> all = *samples;
    for (std::size_t at = 0; at < all.size(); at += kPieceSamples) {
      const auto piece = all.subspan(at, std::min(kPieceSamples, all.size() - at));
      take_samples({piece.begin(), piece.end()});
    }
  }
  utterance_->end();
  return std::nullopt;
}

}  // namespace talvane::server
