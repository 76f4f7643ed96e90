#include "core/shell/end_process.h"

#include <cstdio>
#include <cstdlib>

#include "core/log/log.h"

namespace talvane {

void end_process(int status) {
  logger(kLogApp)->flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace talvane
