#include "support/speech.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/upload/wav.h"

extern char** environ;

namespace talvane::testing {

std::string flite_wav(std::string_view text) {
  std::string path = (std::filesystem::temp_directory_path() / "talvane-speech-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0)
    throw std::runtime_error("no temporary file for flite");
  ::close(fd);
  const std::string words(text);
  const char* argv[] = {"flite",       "-voice", "kal16",      "-t",
                        words.c_str(), "-o",     path.c_str(), nullptr};
  pid_t pid = 0;
  int status = -1;
  if (::posix_spawnp(&pid, "flite", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
    ::waitpid(pid, &status, 0);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(path);
  if (status != 0 || bytes.str().size() <= kWavHeaderSize)
    throw std::runtime_error("flite -voice kal16 did not speak (is flite installed?)");
  return bytes.str();
}

std::vector<std::int16_t> wav_samples(std::string_view wav) {
  std::vector<std::int16_t> samples((wav.size() - kWavHeaderSize) / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<unsigned char>(wav[kWavHeaderSize + 2 * i]);
    const auto high = static_cast<unsigned char>(wav[kWavHeaderSize + 2 * i + 1]);
    samples[i] = static_cast<std::int16_t>(low | high << 8);
  }
  return samples;
}

std::string silent_wav(std::size_t samples) {
  const std::vector<float> zeros(samples, 0.0f);
  const std::vector<std::uint8_t> wav = encode_wav_16k(zeros);
  return std::string(wav.begin(), wav.end());
}

std::vector<std::string> plain_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : std::string(text) + " ") {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '\'') {
      word += static_cast<char>(std::tolower(byte));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

namespace {

std::size_t edit_distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

void WordErrors::add(std::string_view reference, std::string_view hypothesis) {
  const auto expected = plain_words(reference);
  edits += edit_distance(expected, plain_words(hypothesis));
  reference_words += expected.size();
}

double WordErrors::rate() const {
  return reference_words == 0 ? (edits == 0 ? 0.0 : 1.0)
                              : static_cast<double>(edits) / static_cast<double>(reference_words);
}

double word_error_rate(std::string_view reference, std::string_view hypothesis) {
  WordErrors errors;
  errors.add(reference, hypothesis);
  return errors.rate();
}

std::span<const std::string_view> test_sentences() {
  static constexpr std::array<std::string_view, 5> kSentences = {
      "Please send the report to the team before the meeting tomorrow.",
      "The weather is nice today so we will walk to the park.",
      "I would like to order a large coffee with milk.",
      "Call me when you get home tonight.",
      "We need three more chairs in the conference room.",
  };
  return kSentences;
}

}  // namespace talvane::testing
