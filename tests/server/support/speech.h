// Speech for the server's tests and benchmark: sentences spoken by flite's 16 kHz voice, and the
// word error rate of a transcript against them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::testing {

// The WAV file's bytes of `text` spoken by `flite -voice kal16` (16 kHz mono 16-bit). Throws
// std::runtime_error when flite cannot be run.
std::string flite_wav(std::string_view text);

// The samples of a WAV file made by flite_wav: what follows its 44-byte header.
std::vector<std::int16_t> wav_samples(std::string_view wav);

// A 16 kHz mono 16-bit WAV file of `samples` silent samples.
std::string silent_wav(std::size_t samples);

// Lower-case words with the punctuation dropped: "Hello, world." gives "hello" and "world".
std::vector<std::string> plain_words(std::string_view text);

// Word-level edit distance over the reference's length (0 when both are empty).
double word_error_rate(std::string_view reference, std::string_view hypothesis);

// The same over a set: total edits over total reference words.
struct WordErrors {
  std::size_t edits = 0;
  std::size_t reference_words = 0;
  void add(std::string_view reference, std::string_view hypothesis);
  double rate() const;
};

// Dictation-like sentences of everyday words.
std::span<const std::string_view> test_sentences();

}  // namespace talvane::testing
