#include "support/speech.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/upload/wav.h"

extern char** environ;

namespace talvane::testing {
namespace {

// Runs a program to its end, its standard output into `output` (a file's path) unless that is
// empty, its standard error dropped when `quiet`; true when it exited with 0.
bool run(std::vector<std::string> args, bool quiet = false, const std::string& output = {}) {
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!output.empty())
    ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_TRUNC, 0);
  else if (quiet)
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (quiet)
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    ::waitpid(pid, &status, 0);
  ::posix_spawn_file_actions_destroy(&actions);
  return status == 0;
}

std::string temporary_path(const char* suffix) {
  std::string path =
      (std::filesystem::temp_directory_path() / "talvane-speech-XXXXXX").string() + suffix;
  const int fd = ::mkstemps(path.data(), static_cast<int>(std::strlen(suffix)));
  if (fd < 0)
    throw std::runtime_error("no temporary file for speech");
  ::close(fd);
  return path;
}

std::string read_and_remove(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(path);
  return bytes.str();
}

}  // namespace

// What a program printed on its standard output.
std::string output_of(const std::vector<std::string>& args) {
  const std::string path = temporary_path(".txt");
  run(args, true, path);
  return read_and_remove(path);
}

std::vector<std::string> pocketsphinx_phrases(std::string_view wav) {
  const std::string path = temporary_path(".wav");
  std::ofstream(path, std::ios::binary) << wav;
  std::istringstream lines(
      output_of({"pocketsphinx_continuous", "-infile", path, "-logfn", "/dev/null"}));
  std::filesystem::remove(path);
  std::vector<std::string> phrases;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty())
      phrases.push_back(line);
  }
  return phrases;
}

std::string joined(const std::vector<std::string>& phrases) {
  std::string words;
  for (const std::string& phrase : phrases)
    words += (words.empty() ? "" : " ") + phrase;
  return words;
}

std::vector<Voice> installed_voices() {
  std::vector<Voice> voices;
  // "Voices available: kal awb_time kal16 awb rms slt"
  std::istringstream listed(output_of({"flite", "-lv"}));
  std::string word;
  listed >> word >> word;
  while (listed >> word) {
    if (!word.ends_with("_time"))
      voices.push_back({word, false});
  }
  if (run({"espeak-ng", "--version"}, true))
    voices.push_back({"espeak-ng", true});
  return voices;
}

std::string voice_wav(const Voice& voice, std::string_view text) {
  const std::string spoken = temporary_path(".wav");
  const std::string words(text);
  const bool said = voice.espeak ? run({"espeak-ng", "-w", spoken, words}, true)
                                 : run({"flite", "-voice", voice.name, "-t", words, "-o", spoken});
  // Whatever rate the voice speaks at, what the recogniser's model was made for.
  const std::string converted = temporary_path(".wav");
  const bool resampled = said && run({"sox", spoken, "-r", "16000", "-c", "1", "-b", "16", "-e",
                                      "signed-integer", converted},
                                     true);
  std::filesystem::remove(spoken);
  std::string wav = read_and_remove(converted);
  if (!resampled || wav.size() <= kWavHeaderSize)
    throw std::runtime_error("the voice " + voice.name +
                             " did not speak (is it installed, and sox?)");
  return wav;
}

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

std::span<const std::string_view> dictation_sentences() {
  static constexpr std::array<std::string_view, 32> kSentences = {
      "Hi Sarah comma I will be there at five thirty period",
      "The meeting has been moved to Tuesday afternoon.",
      "Please call the doctor on Monday morning and ask about the results.",
      "Remind me to buy milk bread and eggs on the way home.",
      "Our flight leaves at seven fifteen on Friday the twelfth of March.",
      "Thank you for your help yesterday comma it meant a lot to us period",
      "Can you send me the address of the restaurant question mark",
      "The total comes to forty two dollars and fifty cents.",
      "I am running about ten minutes late so please start without me.",
      "Let us meet next Wednesday at the coffee shop near the station.",
      "My phone number is five five five one two three four.",
      "The package should arrive on the third of June.",
      "Happy birthday comma I hope you have a wonderful day period",
      "We sold three hundred copies in the first week.",
      "Could you pick up the children from school on Thursday question mark",
      "The rent is due on the first day of every month.",
      "I finished the first draft and I will send it to you tonight.",
      "Dinner is at eight on Saturday at my parents house.",
      "Please turn off the lights when you leave the office.",
      "The train was cancelled again this morning.",
      "Sunday will be sunny with a high of twenty degrees.",
      "I need two tickets for the concert in October.",
      "Do not forget to water the plants while I am away.",
      "The children start school again in September.",
      "Send the invoice to the accounting department by the end of the week.",
      "We will have the party in the garden if the weather is good.",
      "He said the car will be ready by noon tomorrow.",
      "New paragraph the second quarter results were better than expected.",
      "I will call you back in an hour.",
      "The library closes at six on weekdays and at four on Saturday.",
      "Please book a table for four people at seven o'clock.",
      "Good morning everyone comma the report is attached period",
  };
  return kSentences;
}

}  // namespace talvane::testing
