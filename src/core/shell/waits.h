// Every pause of a recording's road, in one place. They are waits of the worker (or of a
// short-lived thread), never of the main thread. A pause that waits for something to settle (the
// focus, the clipboard) is a bound: the wait ends as soon as that is seen.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace talvane {

// Worker: after hiding the overlay, at most this long for the focus to leave this program, so
// the target regains it first (normally the overlay never had it).
inline constexpr std::chrono::milliseconds kBeforeDelivery{120};
// Worker: after a paste, before "Pasted", so the pasted text lands before the pill reappears.
inline constexpr std::chrono::milliseconds kAfterPasteBeforeLabel{250};

// How long the overlay's timed messages stay up.
inline constexpr std::uint64_t kFlashMs = 900;
inline constexpr std::uint64_t kCleanupErrorFlashMs = 2200;

// Text delivery. At most this long for the clipboard to hold the text, and for an activated
// target to come to the front.
inline constexpr std::chrono::milliseconds kAfterClipboard{40};
inline constexpr std::chrono::milliseconds kAfterActivation{180};
// Once an activated target is in front, how long it has to keep the focus before the paste:
// a window that takes the focus back (one that keeps it, or the user's own switch) must not
// get the text.
inline constexpr std::chrono::milliseconds kActivatedFocusHold{250};
// Between the paste keys, for the receiving application: fixed.
inline constexpr std::chrono::milliseconds kAfterControlUp{20};
inline constexpr std::chrono::milliseconds kBetweenPasteKeys{15};
inline constexpr std::chrono::milliseconds kAfterPasteKeys{80};

// How often a bounded wait looks again: short against its bound, long against one look (a round
// trip to the main thread and, on X11, to the server).
inline constexpr std::chrono::milliseconds kSettlePoll{4};

// Asks `settled` at once and then every kSettlePoll until it answers true or `bound` has passed
// since the call; true when it settled within the bound. The last ask comes at the bound, so a
// change just before it is still seen.
template <typename Settled>
bool wait_until_settled(std::chrono::milliseconds bound, Settled settled) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!settled()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kSettlePoll, deadline - now));
  }
  return true;
}

}  // namespace talvane
