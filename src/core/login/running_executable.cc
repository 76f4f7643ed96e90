#include "core/login/running_executable.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace talvane {

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0)
    return std::nullopt;
  raw.resize(std::strlen(raw.c_str()));
  // The loader may report the path it was given, with links and "..".
  auto path = std::filesystem::canonical(raw, error);
  if (error)
    return std::filesystem::path(raw);
  return path;
#else
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !path.is_absolute())
    return std::nullopt;
  return path;
#endif
}

}  // namespace talvane
