// An upload's form read as its body arrives: the one-shot path keeps the recording and has it
// recognised at the end, the streamed path has its samples recognised as they come.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/multipart_reader.h"
#include "server/upload.h"
#include "server/utterance.h"
#include "server/wav_stream.h"

namespace talvane::server {

// The largest WAV file for recordings of up to `max_audio_seconds`: the samples and a header
// with room for a few small extra chunks; and the largest request body, the form around it.
std::size_t max_wav_bytes(std::size_t max_audio_seconds);
std::size_t max_request_bytes(std::size_t max_audio_seconds);

class FormUpload {
 public:
  // The answer once the words are known, called on the recognition's thread; it may still come
  // just after the upload was destroyed.
  using Deliver = std::function<void(UploadAnswer)>;

  // `rules` check the fields and make the answer; the helper's by default.
  FormUpload(const UploadSettings& settings, RecognizerPool& recognizers, UtteranceCount& count,
             std::string_view boundary, bool streamed, Deliver deliver,
             AnswerRules rules = talvane_answer_rules());
  // Whatever was heard is dropped.
  ~FormUpload();
  FormUpload(const FormUpload&) = delete;
  FormUpload& operator=(const FormUpload&) = delete;

  // The next bytes of the body; an answer when the upload is refused now.
  std::optional<UploadAnswer> feed(std::string_view bytes);
  // The body ended: an answer now, or later through Deliver.
  std::optional<UploadAnswer> end();

 private:
  struct Heard;
  bool begin_part(std::string_view name);
  bool part_bytes(std::string_view bytes);
  bool end_part();
  bool refuse(UploadAnswer answer);
  bool take_samples(std::vector<std::int16_t> samples);
  void start_utterance();

  const UploadSettings& settings_;
  RecognizerPool& recognizers_;
  UtteranceCount& count_;
  const bool streamed_;
  Deliver deliver_;
  AnswerRules rules_;
  MultipartReader reader_;
  std::optional<UploadAnswer> refused_;
  std::size_t parts_ = 0;
  std::size_t part_size_ = 0;
  std::string* text_part_ = nullptr;  // the field being read, if one of ours
  bool in_file_ = false;
  std::optional<std::string> file_;  // the one-shot recording
  WavStream wav_;                    // the streamed recording
  std::shared_ptr<Heard> heard_;
  std::shared_ptr<Utterance> utterance_;
};

}  // namespace talvane::server
