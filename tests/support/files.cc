#include "support/files.h"

#include <fstream>
#include <sstream>

namespace talvane::testing {

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace talvane::testing
