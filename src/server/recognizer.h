// Speech recognition with PocketSphinx: one decoder per recognition at a time, so a small pool
// of them lets several uploads be recognised at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace talvane::server {

// The three parts of a PocketSphinx model as the distribution lays them out in one folder.
struct ModelPaths {
  std::filesystem::path acoustic_model;  // folder
  std::filesystem::path language_model;
  std::filesystem::path dictionary;
};

// The US English model of the distribution's standard place.
std::filesystem::path default_model_dir();
ModelPaths model_paths_in(const std::filesystem::path& dir);

// A recording longer than this leaves its decoder's tables grown: the decoder is then loaded
// afresh, so that an idle recogniser holds what a fresh one holds.
inline constexpr std::size_t kRenewAfterSamples = 30 * 16000;
// What a recogniser's decoder grows by, per second of speech it hears in one recording, until
// its reload: 55-60 MB over a recording of 119 s was measured, about 0.5 MB a second; this
// leaves a quarter more.
inline constexpr std::size_t kRecognizerGrowthPerSecond = 640 * 1024;

class Recognizer {
 public:
  // Takes about half a second and a hundred megabytes.
  static Result<std::unique_ptr<Recognizer>> load(const ModelPaths& model);
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // One utterance, fed as its 16 kHz mono samples arrive. Every utterance starts from the
  // state of a freshly loaded decoder, and the samples are decoded in blocks of a fixed size
  // whatever pieces they arrive in: the same recording gives the same words, whatever came
  // before it and however it was cut. Each phrase is searched in full as soon as a pause ends
  // it, during feed; finish searches only the last one. The phrases' words join with a blank.
  Status start();
  Status feed(std::span<const std::int16_t> samples);
  // Lower-case words separated by blanks; empty when nothing was heard.
  Result<std::string> finish();
  // Ends an utterance whose words nobody wants.
  void abandon();
  // Loads the decoder afresh when the utterances since the last load grew it (see
  // kRenewAfterSamples); while the model's files cannot be read, keeps the grown one.
  void settle();

  // start, feed and finish at once.
  Result<std::string> recognize(std::span<const std::int16_t> samples);

  struct Decoder;

 private:
  Recognizer(ModelPaths model, std::unique_ptr<Decoder> decoder);
  Status decode_block(std::span<const std::int16_t> block);
  // Ends the decoder's utterance and keeps the words of the phrase it held.
  Status end_phrase();
  const ModelPaths model_;
  std::unique_ptr<Decoder> decoder_;
  std::vector<std::int16_t> pending_;  // less than a block
  std::string words_;                  // of the phrases already ended
  bool in_phrase_ = false;             // speech heard since the last phrase ended
  std::size_t heard_ = 0;              // samples since the decoder was loaded
  bool in_utterance_ = false;
  bool kept_grown_ = false;  // the last reload was put off
};

struct Recognition {
  std::string words;
  // Spent recognising, not waiting for a free recogniser.
  std::chrono::milliseconds took{0};
};

class RecognizerPool {
 public:
  static Result<std::unique_ptr<RecognizerPool>> load(const ModelPaths& model, std::size_t count);

  // A recogniser taken from the pool; it goes back, settled, when the lease ends.
  class Lease {
   public:
    Lease(RecognizerPool& pool, std::unique_ptr<Recognizer> recognizer);
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Recognizer& operator*() const { return *recognizer_; }
    Recognizer* operator->() const { return recognizer_.get(); }

   private:
    RecognizerPool* pool_;
    std::unique_ptr<Recognizer> recognizer_;
  };

  // Waits for a free recogniser; none when `stop` is requested first.
  std::optional<Lease> acquire(std::stop_token stop = {});
  // Waits for a free recogniser. Safe from several threads at once.
  Result<Recognition> recognize(std::span<const std::int16_t> samples);
  std::size_t size() const { return size_; }

 private:
  explicit RecognizerPool(std::vector<std::unique_ptr<Recognizer>> recognizers);
  void give_back(std::unique_ptr<Recognizer> recognizer);

  std::mutex mutex_;
  std::condition_variable_any returned_;
  std::vector<std::unique_ptr<Recognizer>> idle_;  // guarded by mutex_
  std::size_t size_;
};

}  // namespace talvane::server
