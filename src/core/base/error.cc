#include "core/base/error.h"

namespace talvane {

Error Error::from_errno(int error_number) {
  return from_error_code(std::error_code(error_number, std::generic_category()));
}

Error Error::from_error_code(const std::error_code& code) {
  return Error(code.message());
}

Error Error::context(std::string outer) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(outer));
}

Error Error::context(std::string outer) && {
  chain_.insert(chain_.begin(), std::move(outer));
  return std::move(*this);
}

std::string Error::to_string() const {
  std::string joined;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i > 0)
      joined += ": ";
    joined += chain_[i];
  }
  return joined;
}

}  // namespace talvane
