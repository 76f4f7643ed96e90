#include "server/recognizer.h"

#include <malloc.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/log/log.h"
#include "server/descriptors.h"
#include "server/http_server.h"

namespace talvane::server {
namespace {

// 128 ms: the most that is left to decode when a streamed recording ends.
constexpr std::size_t kBlockSamples = 2048;

// Why the model could not be loaded now, when a look at its files shows it.
std::optional<std::string> unreadable(const ModelPaths& model) {
  std::vector<std::filesystem::path> files = {model.acoustic_model, model.language_model,
                                              model.dictionary};
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(model.acoustic_model, error))
    files.push_back(entry.path());
  for (const auto& file : files) {
    if (::access(file.c_str(), R_OK) != 0)
      return fmt::format("{}: {}", file.string(), std::strerror(errno));
  }
  if (error)
    return fmt::format("{}: {}", model.acoustic_model.string(), error.message());
  return std::nullopt;
}

}  // namespace

struct Recognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  // The live cepstral mean a fresh decoder starts from.
  std::vector<mfcc_t> initial_mean;
  ~Decoder() {
    release();
    if (config != nullptr)
      cmd_ln_free_r(config);
  }
  void release() {
    if (decoder != nullptr)
      ps_free(decoder);
    decoder = nullptr;
  }
  Status init() {
    errno = 0;
    decoder = ps_init(config);
    if (decoder == nullptr) {
      // Most often the files could not be opened: say why.
      const int cause = errno;
      Error failed("PocketSphinx cannot load the model");
      return cause != 0 ? Error::from_errno(cause).context(failed.to_string()) : failed;
    }
    cmn_t* cmn = ps_get_feat(decoder)->cmn_struct;
    initial_mean.assign(static_cast<std::size_t>(cmn->veclen), 0);
    cmn_live_get(cmn, initial_mean.data());
    return {};
  }
};

std::filesystem::path default_model_dir() {
  return TALVANE_POCKETSPHINX_MODEL_DIR;
}

ModelPaths model_paths_in(const std::filesystem::path& dir) {
  return {dir / "en-us", dir / "en-us.lm.bin", dir / "cmudict-en-us.dict"};
}

Recognizer::Recognizer(ModelPaths model, std::unique_ptr<Decoder> decoder)
    : model_(std::move(model)), decoder_(std::move(decoder)) {
  pending_.reserve(kBlockSamples);
}

Recognizer::~Recognizer() = default;

Result<std::unique_ptr<Recognizer>> Recognizer::load(const ModelPaths& model) {
  // PocketSphinx reports on standard error by default; its failures come back as values here.
  static std::once_flag quiet;
  std::call_once(quiet, [] { err_set_logfp(nullptr); });
  // Held from the first load on, for the reloads.
  (void)reload_reserve();

  for (const auto& [path, what] : {std::pair{model.acoustic_model, "acoustic model"},
                                   std::pair{model.language_model, "language model"},
                                   std::pair{model.dictionary, "dictionary"}}) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
      return Error(fmt::format("{} {} not found", what, path.string()));
  }
  auto decoder = std::make_unique<Decoder>();
  // Live cepstral mean normalisation, so that audio can be decoded as it arrives; each
  // utterance starts from the initial mean again (see start). The full search (first pass, flat
  // second pass, lattice best path) runs on each phrase as soon as a pause ends it (see
  // decode_block), so the wait after the end of a recording covers its last phrase only.
  decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acoustic_model.c_str(),
                                "-lm", model.language_model.c_str(), "-dict",
                                model.dictionary.c_str(), "-cmn", "live", nullptr);
  if (decoder->config == nullptr)
    return Error("PocketSphinx refused the model settings");
  if (Status loaded = decoder->init(); !loaded)
    return Error(fmt::format("PocketSphinx cannot load the model in {}",
                             model.acoustic_model.parent_path().string()));
  return std::unique_ptr<Recognizer>(new Recognizer(model, std::move(decoder)));
}

Status Recognizer::start() {
  if (in_utterance_)
    abandon();
  // A load that failed after the grown decoder was freed is tried again now.
  if (decoder_->decoder == nullptr) {
    const HeldDescriptors::Spare spare(reload_reserve());
    if (Status loaded = decoder_->init(); !loaded)
      return std::move(loaded)
          .error()
          .context("the speech model could not be loaded again")
          .context("recognition failed");
    heard_ = 0;
    kept_grown_ = false;
    logger(kLogServer)->info("a recogniser loaded its speech model again");
  }
  ps_decoder_t* ps = decoder_->decoder;
  // A new stream forgets the noise level the last recording taught the front end.
  if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0)
    return Error("start of utterance refused").context("recognition failed");
  // What the last utterance taught the live mean is forgotten.
  cmn_live_set(ps_get_feat(ps)->cmn_struct, decoder_->initial_mean.data());
  pending_.clear();
  words_.clear();
  in_phrase_ = false;
  in_utterance_ = true;
  return {};
}

Status Recognizer::decode_block(std::span<const std::int16_t> block) {
  heard_ += block.size();
  ps_decoder_t* ps = decoder_->decoder;
  if (ps_process_raw(ps, block.data(), block.size(), FALSE, FALSE) < 0) {
    abandon();
    return Error("the decoder refused the audio").context("recognition failed");
  }
  // The decoder's voice-activity detection, asked after each block: a phrase ends where the
  // speech it heard has stopped. Checked at block boundaries only, so the cuts depend on the
  // samples alone, not on the pieces they arrived in.
  const bool speaking = ps_get_in_speech(ps) != 0;
  if (speaking) {
    in_phrase_ = true;
  } else if (in_phrase_) {
    if (Status ended = end_phrase(); !ended) {
      abandon();
      return ended;
    }
    if (ps_start_utt(ps) < 0) {
      in_utterance_ = false;
      pending_.clear();
      return Error("start of utterance refused").context("recognition failed");
    }
  }
  return {};
}

Status Recognizer::end_phrase() {
  ps_decoder_t* ps = decoder_->decoder;
  const bool heard_speech = in_phrase_;
  in_phrase_ = false;
  if (ps_end_utt(ps) < 0)
    return Error("end of utterance refused").context("recognition failed");
  // What the decoder made of a stretch the detector never took for speech is noise.
  if (!heard_speech)
    return {};
  const char* hypothesis = ps_get_hyp(ps, nullptr);
  if (hypothesis == nullptr || *hypothesis == '\0')
    return {};
  if (!words_.empty())
    words_ += ' ';
  words_ += hypothesis;
  return {};
}

Status Recognizer::feed(std::span<const std::int16_t> samples) {
  if (!in_utterance_)
    return Error("no utterance started").context("recognition failed");
  while (!samples.empty()) {
    // Never more than what completes the current block. With 48 samples pending and 3000 arriving,
    // the first turn takes 2000 and decodes a block of 2048; the second takes the other 1000,
    // which stay pending. A full block that meets an empty pending_ is decoded in place, without a
    // copy.
    const std::size_t take = std::min(kBlockSamples - pending_.size(), samples.size());
    if (pending_.empty() && take == kBlockSamples) {
      if (Status decoded = decode_block(samples.first(take)); !decoded)
        return decoded;
    } else {
      pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<long>(take));
      if (pending_.size() == kBlockSamples) {
        if (Status decoded = decode_block(pending_); !decoded)
          return decoded;
        pending_.clear();
      }
    }
    samples = samples.subspan(take);
  }
  return {};
}

Result<std::string> Recognizer::finish() {
  if (!in_utterance_)
    return Error("no utterance started").context("recognition failed");
  if (!pending_.empty()) {
    if (Status decoded = decode_block(pending_); !decoded)
      return std::move(decoded).error();
    pending_.clear();
  }
  in_utterance_ = false;
  if (Status ended = end_phrase(); !ended)
    return std::move(ended).error();
  return std::move(words_);
}

void Recognizer::abandon() {
  if (!in_utterance_)
    return;
  in_utterance_ = false;
  in_phrase_ = false;
  pending_.clear();
  words_.clear();
  ps_end_utt(decoder_->decoder);
}

void Recognizer::settle() {
  abandon();
  if (heard_ <= kRenewAfterSamples && decoder_->decoder != nullptr)
    return;
  // The model's files are opened with the held descriptors let go, so that connections that
  // took every other one cannot make the load fail.
  const HeldDescriptors::Spare spare(reload_reserve());
  auto* log = logger(kLogServer);
  if (decoder_->decoder != nullptr) {
    // A load that cannot succeed is not begun: the grown decoder recognises as well, and is
    // kept until the model can be loaded.
    if (auto cause = unreadable(model_)) {
      log->warn(
          "a recogniser keeps its grown decoder, as the speech model cannot be read ({}); it "
          "tries again after its next recording",
          *cause);
      kept_grown_ = true;
      return;
    }
    decoder_->release();
    // The freed tables go back to the system, not only to the allocator's free lists.
    malloc_trim(0);
  }
  // Loading the fresh decoder before freeing the grown one would hold both at once, a
  // recogniser's worth above the stated memory bound.
  if (Status loaded = decoder_->init(); !loaded) {
    log->warn(
        "a recogniser could not reload its speech model ({}); it tries again before its next "
        "recording",
        loaded.error().to_string());
    return;
  }
  heard_ = 0;
  if (kept_grown_)
    log->info("a recogniser reloaded its speech model, which it had kept grown");
  kept_grown_ = false;
}

Result<std::string> Recognizer::recognize(std::span<const std::int16_t> samples) {
  if (Status started = start(); !started)
    return std::move(started).error();
  if (Status fed = feed(samples); !fed)
    return std::move(fed).error();
  return finish();
}

// size_ reads idle_ after the move into it, which depends on idle_ being declared before size_ in
// the class.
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

RecognizerPool::Lease::Lease(RecognizerPool& pool, std::unique_ptr<Recognizer> recognizer)
    : pool_(&pool), recognizer_(std::move(recognizer)) {}

// A lease that was moved from holds no recogniser and returns nothing. The pool is kept as a plain
// pointer, so it must outlive its leases.
RecognizerPool::Lease::~Lease() {
  if (recognizer_)
    pool_->give_back(std::move(recognizer_));
}

std::optional<RecognizerPool::Lease> RecognizerPool::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The wait gives the predicate's last result: false only when stop was requested while no
  // recogniser was idle.
  if (!returned_.wait(lock, stop, [this] { return !idle_.empty(); }))
    return std::nullopt;
  std::unique_ptr<Recognizer> recognizer = std::move(idle_.back());
  idle_.pop_back();
  return Lease(*this, std::move(recognizer));
}

void RecognizerPool::give_back(std::unique_ptr<Recognizer> recognizer) {
  // Done before taking the lock, since a reload is slow and would hold up every thread that wants
  // another recogniser.
  recognizer->settle();
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(recognizer));
  }
  returned_.notify_one();
}

Result<Recognition> RecognizerPool::recognize(std::span<const std::int16_t> samples) {
  // The default stop token can never be stopped, so the optional always holds a lease. The clock
  // starts after the wait. The lease ends on return, so a reload is not counted in `took` but
  // still delays the caller.
  auto recognizer = acquire();
  const auto start = std::chrono::steady_clock::now();
  auto words = (*recognizer)->recognize(samples);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (!words)
    return std::move(words).error();
  return Recognition{std::move(words).value(), took};
}

}  // namespace talvane::server
