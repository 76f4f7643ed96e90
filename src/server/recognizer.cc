#include "server/recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <fmt/format.h>

namespace talvane::server {

struct Recognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  ~Decoder() {
    if (decoder != nullptr)
      ps_free(decoder);
    if (config != nullptr)
      cmd_ln_free_r(config);
  }
};

std::filesystem::path default_model_dir() {
  return TALVANE_POCKETSPHINX_MODEL_DIR;
}

ModelPaths model_paths_in(const std::filesystem::path& dir) {
  return {dir / "en-us", dir / "en-us.lm.bin", dir / "cmudict-en-us.dict"};
}

Recognizer::Recognizer(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
Recognizer::~Recognizer() = default;

Result<std::unique_ptr<Recognizer>> Recognizer::load(const ModelPaths& model) {
  // PocketSphinx reports on standard error by default; its failures come back as values here.
  static std::once_flag quiet;
  std::call_once(quiet, [] { err_set_logfp(nullptr); });

  for (const auto& [path, what] : {std::pair{model.acoustic_model, "acoustic model"},
                                   std::pair{model.language_model, "language model"},
                                   std::pair{model.dictionary, "dictionary"}}) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
      return Error(fmt::format("{} {} not found", what, path.string()));
  }
  auto decoder = std::make_unique<Decoder>();
  // Cepstral mean normalisation over each whole recording ("batch"), not carried over from
  // the recordings before it: the same recording gives the same words whichever recogniser of
  // the pool takes it and whatever it heard last.
  decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acoustic_model.c_str(),
                                "-lm", model.language_model.c_str(), "-dict",
                                model.dictionary.c_str(), "-cmn", "batch", nullptr);
  if (decoder->config == nullptr)
    return Error("PocketSphinx refused the model settings");
  decoder->decoder = ps_init(decoder->config);
  if (decoder->decoder == nullptr)
    return Error(fmt::format("PocketSphinx cannot load the model in {}",
                             model.acoustic_model.parent_path().string()));
  return std::unique_ptr<Recognizer>(new Recognizer(std::move(decoder)));
}

Result<std::string> Recognizer::recognize(std::span<const std::int16_t> samples) {
  ps_decoder_t* ps = decoder_->decoder;
  if (ps_start_utt(ps) < 0)
    return Error("start of utterance refused").context("recognition failed");
  // The whole recording at once, as batch normalisation needs.
  if (ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE) < 0) {
    ps_end_utt(ps);
    return Error("the decoder refused the audio").context("recognition failed");
  }
  if (ps_end_utt(ps) < 0)
    return Error("end of utterance refused").context("recognition failed");
  const char* hypothesis = ps_get_hyp(ps, nullptr);
  return std::string(hypothesis != nullptr ? hypothesis : "");
}

RecognizerPool::RecognizerPool(std::vector<std::unique_ptr<Recognizer>> recognizers)
    : idle_(std::move(recognizers)), size_(idle_.size()) {}

Result<std::unique_ptr<RecognizerPool>> RecognizerPool::load(const ModelPaths& model,
                                                             std::size_t count) {
  if (count == 0)
    return Error("a pool needs at least one recogniser");
  std::vector<std::unique_ptr<Recognizer>> recognizers;
  for (std::size_t i = 0; i < count; ++i) {
    auto recognizer = Recognizer::load(model);
    if (!recognizer)
      return std::move(recognizer).error().context("load the speech model");
    recognizers.push_back(std::move(recognizer).value());
  }
  return std::unique_ptr<RecognizerPool>(new RecognizerPool(std::move(recognizers)));
}

Result<Recognition> RecognizerPool::recognize(std::span<const std::int16_t> samples) {
  std::unique_ptr<Recognizer> recognizer;
  {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return !idle_.empty(); });
    recognizer = std::move(idle_.back());
    idle_.pop_back();
  }
  const auto start = std::chrono::steady_clock::now();
  auto words = recognizer->recognize(samples);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(recognizer));
  }
  returned_.notify_one();
  if (!words)
    return std::move(words).error();
  return Recognition{std::move(words).value(), took};
}

}  // namespace talvane::server
