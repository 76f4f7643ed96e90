#include "core/dictation/short_err.h"

#include <array>
#include <span>
#include <string>

#include "core/base/text.h"

namespace talvane {
namespace {

constexpr std::string_view kNoSpeech[] = {"no speech", "empty transcript"};
constexpr std::string_view kBadAudio[] = {"decode audio"};
constexpr std::string_view kNoServer[] = {"not permitted", "timed out", "connection", "connect",
                                          "network",       "health",    "dns"};
constexpr std::string_view kClipboard[] = {"clipboard"};

struct LabelRule {
  std::span<const std::string_view> needles;
  std::string_view label;
};

// Tested in order: the first row with a match decides, so "no speech" beats "timed out".
constexpr std::array<LabelRule, 4> kRules{{
    {kNoSpeech, "No speech"},
    {kBadAudio, "Bad audio"},
    {kNoServer, "No server"},
    {kClipboard, "Clipboard"},
}};

}  // namespace

std::string_view short_err(const Error& error) {
  const std::string lowered = fold_ascii_lower(error.to_string());
  for (const LabelRule& rule : kRules) {
    for (std::string_view needle : rule.needles) {
      if (lowered.find(needle) != std::string::npos)
        return rule.label;
    }
  }
  return "Failed";
}

}  // namespace talvane
