/*
 * Checks that an error is reduced to a short label for the overlay by looking for known phrases in
 * the text of its whole chain, whatever their case, with "Failed" when none is found.
 */
#include "core/dictation/short_err.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

struct LabelCase {
  Error error;
  std::string_view label;
};

// Builds a two-level error: `inner` is the cause and `outer` the message wrapped around it.
Error chain(std::string outer, std::string inner) {
  return Error(std::move(inner)).context(std::move(outer));
}

TEST(ShortErr, PicksTheFirstMatchingRow) {
  // The order of the rows decides, not the depth of the message: with "request timed out" outside
  // and "no speech" inside, the inner text wins because its row is tried first.
  const LabelCase cases[] = {
      {Error("no speech"), "No speech"},
      {chain("talvane", "Empty Transcript returned"), "No speech"},
      // Row 1 is tested before row 3.
      {chain("request timed out", "no speech"), "No speech"},
      {chain("talvane request failed", "decode audio: bad header"), "Bad audio"},
      {chain("talvane request failed", "Connection refused"), "No server"},
      {chain("talvane request failed", "CONNECTION REFUSED (os error 61)"), "No server"},
      {Error("operation not permitted"), "No server"},
      {Error("operation timed out"), "No server"},
      {Error("could not connect"), "No server"},
      {Error("Network is unreachable"), "No server"},
      {Error("health check"), "No server"},
      // Plain substrings: "dns" inside a longer word still counts.
      {Error("redns lookup"), "No server"},
      {chain("paste", "set clipboard"), "Clipboard"},
      {chain("talvane", "HTTP 500 Internal Server Error"), "Failed"},
      {Error(""), "Failed"},
      {Error("Überprüfung: NO SPEECH"), "No speech"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(short_err(c.error), c.label) << c.error.to_string();
  }
}

TEST(ShortErr, ReadsTheWholeChainNotJustTheOutermostMessage) {
  EXPECT_EQ(short_err(chain("upload", "error sending request: dns error")), "No server");
  // Neither message holds a known phrase; "request failed" alone does not count as a missing
  // server.
  EXPECT_EQ(short_err(chain("talvane request failed", "x")), "Failed");
}

}  // namespace
}  // namespace talvane
