// Word error rate of the bundled server on everyday dictation spoken by every installed
// synthetic voice, one-shot and streamed through the helper's own client, beside plain
// `pocketsphinx_continuous -infile` (PocketSphinx's default search) on the same files. Prints
// a table per voice and in total and checks nothing. By default one voice and a few
// sentences; TALVANE_ACCURACY_FULL=1 gives every voice and every sentence.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/net/client.h"
#include "core/upload/stream_upload.h"
#include "core/upload/upload.h"
#include "in_process_server.h"
#include "support/speech.h"

namespace {

using namespace talvane;
using namespace talvane::server;
using talvane::testing::WordErrors;

constexpr std::uint32_t kRate = 16000;

struct Scores {
  WordErrors one_shot;
  WordErrors streamed;
  WordErrors reference;
  std::size_t failed = 0;  // requests without an answer, counted as no words

  void add(const Scores& other) {
    for (auto [to, from] :
         {std::pair{&one_shot, &other.one_shot}, std::pair{&streamed, &other.streamed},
          std::pair{&reference, &other.reference}}) {
      to->edits += from->edits;
      to->reference_words += from->reference_words;
    }
    failed += other.failed;
  }
};

std::vector<float> as_floats(const std::vector<std::int16_t>& samples) {
  std::vector<float> floats;
  floats.reserve(samples.size());
  for (std::int16_t s : samples)
    floats.push_back(static_cast<float>(s) / 32768.0f);
  return floats;
}

std::string streamed_words(const Config& config, const std::vector<float>& speech,
                           std::shared_ptr<const HttpClient> client, bool& failed) {
  // The whole recording is there at once: the words do not depend on the pace it arrives at.
  LiveSamples live = [&speech](std::size_t from, std::vector<float>& out) {
    if (from < speech.size())
      out.insert(out.end(), speech.begin() + static_cast<std::ptrdiff_t>(from), speech.end());
  };
  auto stream = start_stream(std::move(client), KNOWN_SERVER, config, live, kRate);
  auto answer = stream->finish(speech);
  failed = !(answer && answer->ok());
  return failed ? std::string() : (*answer)->text;
}

void print_row(const std::string& name, const Scores& scores, double seconds) {
  std::printf("%-10s %8.1f %8zu %9.1f %9.1f %11.1f %7zu\n", name.c_str(), seconds,
              scores.reference.reference_words, 100 * scores.one_shot.rate(),
              100 * scores.streamed.rate(), 100 * scores.reference.rate(), scores.failed);
}

}  // namespace

int main() {
  const char* full_env = std::getenv("TALVANE_ACCURACY_FULL");
  const bool full = full_env != nullptr && std::string(full_env) == "1";

  auto local = start_in_process_server();
  if (!local) {
    std::fprintf(stderr, "accuracy_bench: %s\n", local.error().to_string().c_str());
    return 1;
  }
  Config config = local->config;
  // The recogniser's own words, as plain PocketSphinx prints them.
  config.cleanup = false;

  std::vector<talvane::testing::Voice> voices = talvane::testing::installed_voices();
  auto sentences = talvane::testing::dictation_sentences();
  if (!full) {
    voices = {{"kal16", false}};
    sentences = sentences.first(4);
  }
  std::printf("word error rate, %%, on %zu sentences of dictation per voice%s\n", sentences.size(),
              full ? "" : " (TALVANE_ACCURACY_FULL=1 for every voice)");
  std::printf("%-10s %8s %8s %9s %9s %11s %7s\n", "voice", "speech s", "words", "one-shot",
              "streamed", "pocketsphinx", "failed");
  Scores total;
  double total_seconds = 0;
  for (const auto& voice : voices) {
    Scores scores;
    double seconds = 0;
    for (std::string_view sentence : sentences) {
      const std::string wav = talvane::testing::voice_wav(voice, sentence);
      const std::vector<float> speech = as_floats(talvane::testing::wav_samples(wav));
      seconds += static_cast<double>(speech.size()) / kRate;

      auto one_shot = transcribe_only(config, speech, kRate);
      scores.failed += one_shot.ok() ? 0 : 1;
      scores.one_shot.add(sentence, one_shot.ok() ? one_shot->text : "");
      bool stream_failed = false;
      scores.streamed.add(sentence, streamed_words(config, speech, local->client, stream_failed));
      scores.failed += stream_failed ? 1 : 0;
      scores.reference.add(sentence,
                           talvane::testing::joined(talvane::testing::pocketsphinx_phrases(wav)));
    }
    print_row(voice.name, scores, seconds);
    total.add(scores);
    total_seconds += seconds;
  }
  print_row("total", total, total_seconds);
  return 0;
}
