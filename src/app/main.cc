// The process entry: set up the log, then hand over to the application. Arguments are ignored.
#include "app/run.h"
#include "core/log/log.h"

int main() {
  talvane::init_logging();
  return talvane::run();
}
