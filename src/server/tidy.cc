#include "server/tidy.h"

#include <algorithm>
#include <array>
#include <vector>

namespace talvane::server {
namespace {

struct SpokenMark {
  std::string_view first;
  std::string_view second;  // empty for a one-word mark
  char mark;
};

constexpr std::array<SpokenMark, 4> kSpokenMarks{{
    {"comma", "", ','},
    {"period", "", '.'},
    {"question", "mark", '?'},
    {"new", "line", '\n'},
}};

// The returned views point into `text`, which must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos)
      break;
    const std::size_t end = std::min(text.find_first_of(" \t\r\n", start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

bool is_pronoun_i(std::string_view word) {
  return word == "i" || word.starts_with("i'");
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string tidy_transcript(std::string_view raw) {
  const std::vector<std::string_view> words = split_words(raw);
  std::string text;
  bool sentence_start = true;
  bool ends_in_word = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const SpokenMark* spoken = nullptr;
    for (const SpokenMark& candidate : kSpokenMarks) {
      // A first word without its second, such as "question" at the end or before another word,
      // stays an ordinary word.
      if (words[i] == candidate.first &&
          (candidate.second.empty() ||
           (i + 1 < words.size() && words[i + 1] == candidate.second))) {
        spoken = &candidate;
        break;
      }
    }
    if (spoken != nullptr) {
      // Marks hold on to the word before them.
      text += spoken->mark;
      if (!spoken->second.empty())
        ++i;
      // Every mark but the comma makes the next word a capital one.
      sentence_start = spoken->mark != ',';
      ends_in_word = false;
      continue;
    }
    if (!text.empty() && text.back() != '\n')
      text += ' ';
    // Taken after the blank is added, so it is the index of the word's first letter.
    const std::size_t word_start = text.size();
    text += words[i];
    if (sentence_start || is_pronoun_i(words[i]))
      text[word_start] = upper(text[word_start]);
    sentence_start = false;
    ends_in_word = true;
  }
  if (ends_in_word)
    text += '.';
  return text;
}

}  // namespace talvane::server
