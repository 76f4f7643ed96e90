// Recognition of speech made by synthetic voices, against plain PocketSphinx's default search on
// the same files, and a model that is not there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/upload/wav.h"
#include "resident_memory.h"
#include "server/recognizer.h"
#include "support/speech.h"

namespace talvane::server {
namespace {

using talvane::testing::WordErrors;

std::vector<std::int16_t> silence(double seconds) {
  return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 16000), 0);
}

// A 16 kHz mono WAV file's bytes around `samples`.
std::string wav_of(const std::vector<std::int16_t>& samples) {
  std::string wav = talvane::testing::silent_wav(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto sample = static_cast<std::uint16_t>(samples[i]);
    wav[kWavHeaderSize + 2 * i] = static_cast<char>(sample & 0xff);
    wav[kWavHeaderSize + 2 * i + 1] = static_cast<char>(sample >> 8);
  }
  return wav;
}

Result<std::string> recognise_in_pieces(Recognizer& recognizer,
                                        const std::vector<std::int16_t>& samples,
                                        std::size_t piece) {
  if (Status started = recognizer.start(); !started)
    return std::move(started).error();
  for (std::size_t at = 0; at < samples.size(); at += piece) {
    const auto part = std::span(samples).subspan(at, std::min(piece, samples.size() - at));
    if (Status fed = recognizer.feed(part); !fed)
      return std::move(fed).error();
  }
  return recognizer.finish();
}

// The full search's accuracy, phrase by phrase, and not the first pass's alone: on a handful of
// voices, no more words wrong than plain PocketSphinx gets on the same files. Its first pass
// alone gets about twice as many wrong on these.
TEST(RecognitionTest, MakesNoMoreErrorsThanPlainPocketSphinxOnTheSameFiles) {
  auto recognizer = Recognizer::load(model_paths_in(default_model_dir()));
  ASSERT_TRUE(recognizer.ok()) << recognizer.error().to_string();
  WordErrors ours, plain;
  for (const char* voice : {"kal16", "slt", "rms"}) {
    for (std::string_view sentence : talvane::testing::test_sentences()) {
      const std::string wav = talvane::testing::voice_wav({voice, false}, sentence);
      auto words = (*recognizer)->recognize(talvane::testing::wav_samples(wav));
      ASSERT_TRUE(words.ok()) << words.error().to_string();
      const std::string reference =
          talvane::testing::joined(talvane::testing::pocketsphinx_phrases(wav));
      ASSERT_FALSE(reference.empty()) << "pocketsphinx_continuous heard nothing (installed?)";
      ours.add(sentence, *words);
      plain.add(sentence, reference);
      RecordProperty(std::string(voice) + ": " + std::string(sentence), *words);
    }
  }
  EXPECT_LE(ours.edits, plain.edits) << "in " << ours.reference_words << " words";
}

// Phrases end at pauses and are searched one by one: a recording gives the words plain
// PocketSphinx gives, phrase for phrase, whatever pieces it arrives in.
TEST(RecognitionTest, APhraseEndsAtEachPauseAndNoWordIsLostOrDoubled) {
  auto recognizer = Recognizer::load(model_paths_in(default_model_dir()));
  ASSERT_TRUE(recognizer.ok()) << recognizer.error().to_string();
  const auto sentences = talvane::testing::test_sentences();
  std::vector<std::vector<std::int16_t>> spoken;
  for (std::string_view sentence : sentences)
    spoken.push_back(talvane::testing::wav_samples(talvane::testing::flite_wav(sentence)));
  const auto joined_with = [&](const std::vector<std::int16_t>& pause, std::size_t count) {
    std::vector<std::int16_t> samples = pause;
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      samples.insert(samples.end(), spoken[i].begin(), spoken[i].end());
      samples.insert(samples.end(), pause.begin(), pause.end());
      text += std::string(sentences[i]) + " ";
    }
    return std::pair{samples, text};
  };
  const auto [paused, paused_text] = joined_with(silence(1.0), 3);
  const auto [single, single_text] = joined_with({}, 1);
  const struct {
    const char* what;
    std::vector<std::int16_t> samples;
    std::string text;
    std::size_t least_phrases;
  } cases[] = {
      {"three sentences a second apart", paused, paused_text, 3},
      {"one sentence without a pause", single, single_text, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reference = talvane::testing::pocketsphinx_phrases(wav_of(c.samples));
    ASSERT_GE(reference.size(), c.least_phrases) << "the fixture's pauses are not pauses";
    for (std::size_t piece : {std::size_t{777}, std::size_t{2048}, c.samples.size()}) {
      auto words = recognise_in_pieces(**recognizer, c.samples, piece);
      ASSERT_TRUE(words.ok()) << words.error().to_string();
      EXPECT_EQ(*words, talvane::testing::joined(reference)) << "in pieces of " << piece;
      // Nothing dropped or said twice where the phrases meet.
      EXPECT_LE(talvane::testing::word_error_rate(c.text, *words), 0.2) << *words;
    }
  }
}

TEST(RecognitionTest, RecognisesSentencesSpokenAtSixteenKilohertz) {
  auto recognizer = Recognizer::load(model_paths_in(default_model_dir()));
  ASSERT_TRUE(recognizer.ok()) << recognizer.error().to_string();
  WordErrors errors;
  std::vector<std::int16_t> first_samples;
  std::string first_words;
  for (std::string_view sentence : talvane::testing::test_sentences()) {
    const auto samples = talvane::testing::wav_samples(talvane::testing::flite_wav(sentence));
    auto words = (*recognizer)->recognize(samples);
    ASSERT_TRUE(words.ok()) << words.error().to_string();
    errors.add(sentence, *words);
    if (first_samples.empty()) {
      first_samples = samples;
      first_words = *words;
    }
    RecordProperty(std::string(sentence), *words);
  }
  EXPECT_LE(errors.rate(), 0.15) << errors.edits << " errors in " << errors.reference_words
                                 << " words";
  // Each recording stands alone: silence after speech stays silent, and the first sentence
  // heard again, after the others and after silence, gives the words it gave at first.
  auto silence = (*recognizer)->recognize(std::vector<std::int16_t>(16000, 0));
  ASSERT_TRUE(silence.ok());
  EXPECT_EQ(*silence, "");
  auto again = (*recognizer)->recognize(first_samples);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, first_words);
  auto nothing = (*recognizer)->recognize({});
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(*nothing, "");
}

TEST(RecognitionTest, TheSameRecordingGivesTheSameWordsWhateverCameBefore) {
  auto recognizer = Recognizer::load(model_paths_in(default_model_dir()));
  ASSERT_TRUE(recognizer.ok()) << recognizer.error().to_string();
  const auto sentences = talvane::testing::test_sentences();
  const auto target = talvane::testing::wav_samples(talvane::testing::flite_wav(sentences[0]));
  auto fresh = (*recognizer)->recognize(target);
  ASSERT_TRUE(fresh.ok());
  ASSERT_FALSE(fresh->empty());

  std::vector<std::int16_t> noise(10 * 16000);
  std::uint32_t state = 12345;
  for (auto& sample : noise) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<std::int16_t>(static_cast<int>(state >> 16) - 32768);
  }
  std::vector<std::int16_t> tone(5 * 16000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = (i / 40) % 2 == 0 ? 12000 : -12000;  // a 200 Hz square wave
  const struct {
    const char* what;
    std::vector<std::int16_t> samples;
  } before[] = {
      {"loud noise", noise},
      {"a square wave", tone},
      {"silence", std::vector<std::int16_t>(3 * 16000, 0)},
      {"other speech", talvane::testing::wav_samples(talvane::testing::flite_wav(sentences[1]))},
  };
  for (const auto& b : before) {
    ASSERT_TRUE((*recognizer)->recognize(b.samples).ok()) << b.what;
    auto again = (*recognizer)->recognize(target);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *fresh) << "after " << b.what;
  }
  // Fed in pieces of any size, as a stream arrives, it is the same recording.
  ASSERT_TRUE((*recognizer)->start().ok());
  for (std::size_t at = 0; at < target.size(); at += 777)
    ASSERT_TRUE(
        (*recognizer)
            ->feed(std::span(target).subspan(at, std::min<std::size_t>(777, target.size() - at)))
            .ok());
  auto pieced = (*recognizer)->finish();
  ASSERT_TRUE(pieced.ok());
  EXPECT_EQ(*pieced, *fresh);
}

TEST(RecognitionTest, ARecogniserGivesBackWhatALongRecordingTook) {
  auto pool = RecognizerPool::load(model_paths_in(default_model_dir()), 1);
  ASSERT_TRUE(pool.ok()) << pool.error().to_string();
  // Just past the length after which a recogniser is loaded afresh, in speech, which grows
  // the decoder's tables word by word.
  std::vector<std::vector<std::int16_t>> sentences;
  for (std::string_view sentence : talvane::testing::test_sentences())
    sentences.push_back(talvane::testing::wav_samples(talvane::testing::flite_wav(sentence)));
  std::vector<std::int16_t> long_speech;
  for (std::size_t i = 0; long_speech.size() <= kRenewAfterSamples; ++i)
    long_speech.insert(long_speech.end(), sentences[i % sentences.size()].begin(),
                       sentences[i % sentences.size()].end());

  const std::size_t before = resident_bytes();
  std::size_t peak = 0;
  {
    auto recognizer = (*pool)->acquire();
    ASSERT_TRUE(recognizer);
    auto words = (*recognizer)->recognize(long_speech);
    ASSERT_TRUE(words.ok()) << words.error().to_string();
    EXPECT_FALSE(words->empty());
    peak = resident_bytes();
  }
  const std::size_t after = resident_bytes();
  ASSERT_GT(peak, before + (4 << 20)) << "the long recording did not grow the recogniser";
  if (!kFreedMemoryStaysResident) {
    EXPECT_LT(after, before + (peak - before) / 2)
        << "fresh " << (before >> 20) << " MB, after the recording " << (peak >> 20)
        << " MB, once it was given back " << (after >> 20) << " MB";
  }
  // Loaded afresh, it still recognises.
  auto recognizer = (*pool)->acquire();
  auto words = (*recognizer)->recognize(sentences[0]);
  ASSERT_TRUE(words.ok()) << words.error().to_string();
  EXPECT_FALSE(words->empty());
}

TEST(RecognitionTest, AMissingModelIsNamed) {
  auto pool = RecognizerPool::load(model_paths_in("/nowhere/en-us"), 1);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().to_string(),
            "load the speech model: acoustic model /nowhere/en-us/en-us not found");
}

}  // namespace
}  // namespace talvane::server
