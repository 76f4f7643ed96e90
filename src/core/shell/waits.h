// Every fixed pause of a recording's road, in one place. They are sleeps of the worker (or of
// a short-lived thread), never of the main thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace talvane {

// Worker: between hiding the overlay and delivering, so the target regains focus first.
inline constexpr std::chrono::milliseconds kBeforeDelivery{120};
// Worker: after a paste, before "Pasted", so the pasted text lands before the pill reappears.
inline constexpr std::chrono::milliseconds kAfterPasteBeforeLabel{250};

// How long the overlay's timed messages stay up.
inline constexpr std::uint64_t kFlashMs = 900;
inline constexpr std::uint64_t kCleanupErrorFlashMs = 2200;

// Text delivery.
inline constexpr std::chrono::milliseconds kAfterClipboard{40};
inline constexpr std::chrono::milliseconds kAfterActivation{180};
inline constexpr std::chrono::milliseconds kAfterControlUp{20};
inline constexpr std::chrono::milliseconds kBetweenPasteKeys{15};
inline constexpr std::chrono::milliseconds kAfterPasteKeys{80};

}  // namespace talvane
