#include "core/dictation/keep_outcome.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace talvane {
namespace {

// The upload's outermost messages (see the server client) that mean no usable answer came, for
// talvane servers and for servers of the OpenAI kind ("transcription …") alike.
constexpr std::array<std::string_view, 7> kUnanswered{
    "talvane request failed",           // no answer at all: refused, unreachable, timed out
    "talvane answer incomplete",        // the answer broke off
    "talvane answer too large",         // not an answer the server meant to send
    "transcription request failed",     //
    "transcription answer incomplete",  //
    "transcription answer too large",   //
    "bad JSON",                         // an answer that cannot be read
};

// "server 503 Service Unavailable: …": the status the server answered, if that is the error.
std::optional<int> refused_status(std::string_view message) {
  constexpr std::string_view kServer = "server ";
  if (!message.starts_with(kServer) || message.size() < kServer.size() + 3)
    return std::nullopt;
  const std::string_view digits = message.substr(kServer.size(), 3);
  int status = 0;
  const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  if (problem != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return status;
}

}  // namespace

bool keeps_recording(const Error& error) {
  const std::string& outermost = error.outermost();
  for (std::string_view unanswered : kUnanswered) {
    if (outermost.starts_with(unanswered))
      return true;
  }
  if (const auto status = refused_status(outermost))
    return *status >= 500 || *status == 408 || *status == 429;
  return false;
}

}  // namespace talvane
