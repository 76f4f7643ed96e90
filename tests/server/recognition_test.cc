// Recognition of speech made by flite's 16 kHz voice, and a model that is not there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/recognizer.h"
#include "support/speech.h"

namespace talvane::server {
namespace {

using talvane::testing::WordErrors;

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

TEST(RecognitionTest, AMissingModelIsNamed) {
  auto pool = RecognizerPool::load(model_paths_in("/nowhere/en-us"), 1);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().to_string(),
            "load the speech model: acoustic model /nowhere/en-us/en-us not found");
}

}  // namespace
}  // namespace talvane::server
