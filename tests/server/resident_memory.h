// This process's resident memory, as the kernel counts it: the server and its recognisers run
// in the test's own process.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace talvane::server {

inline std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:"))
      return std::stoul(line.substr(6)) * 1024;
  return 0;
}

}  // namespace talvane::server
