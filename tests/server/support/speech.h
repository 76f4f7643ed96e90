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

// A larger set of everyday dictation: messages, dates, numbers, days of the week and spoken
// punctuation, for measuring accuracy.
std::span<const std::string_view> dictation_sentences();

// A synthetic voice: flite's voices by name, or espeak-ng's default English one.
struct Voice {
  std::string name;
  bool espeak = false;
};

// flite's voices that speak any text (its "time" voices only say the time), and espeak-ng's
// when it is installed.
std::vector<Voice> installed_voices();

// The WAV file's bytes of `text` spoken by `voice`, as 16 kHz mono 16-bit with a 44-byte
// header (resampled with sox where the voice speaks at another rate). Throws
// std::runtime_error when the voice or sox cannot be run.
std::string voice_wav(const Voice& voice, std::string_view text);

// What a program printed on its standard output (its errors dropped); empty when it could not
// be run.
std::string output_of(const std::vector<std::string>& args);

// What plain `pocketsphinx_continuous -infile` (PocketSphinx's default search, from the
// Debian package pocketsphinx) makes of a WAV file: the words of each phrase it heard.
std::vector<std::string> pocketsphinx_phrases(std::string_view wav);

// Phrases joined with a blank.
std::string joined(const std::vector<std::string>& phrases);

}  // namespace talvane::testing
