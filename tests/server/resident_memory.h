// This process's resident memory, as the kernel counts it: the server and its recognisers run
// in the test's own process.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace talvane::server {

// A sanitizer's allocator holds freed memory back in quarantine, so what a process gives back
// cannot be seen in its resident size there (growth still can).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kFreedMemoryStaysResident = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kFreedMemoryStaysResident = true;
#else
inline constexpr bool kFreedMemoryStaysResident = false;
#endif
#else
inline constexpr bool kFreedMemoryStaysResident = false;
#endif

inline std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:"))
      return std::stoul(line.substr(6)) * 1024;
  return 0;
}

}  // namespace talvane::server
