// Running an outside program: its arguments are passed as they are, never through a shell.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace talvane {

struct ProgramRun {
  std::string program;            // a name looked up on PATH, or a path
  std::vector<std::string> args;  // the arguments after the program's own name
  // Past this the program is killed and the outcome says so; none means no limit.
  std::optional<std::chrono::milliseconds> time_limit;
  // What the program reads on its standard input; none gives it an empty one. Never put in
  // the arguments, which every user of the machine can read.
  std::optional<std::string> standard_input = std::nullopt;
};

struct ProgramOutcome {
  int exit_status = -1;    // the status it exited with; -1 when killed by a signal
  bool timed_out = false;  // killed because the time limit passed
  std::string standard_output;
  std::string standard_error;

  bool succeeded() const { return exit_status == 0 && !timed_out; }
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // Runs the program to its end (or its time limit) with both output streams captured. Fails
  // only when it could not be started, with the system's reason.
  virtual Result<ProgramOutcome> run(const ProgramRun& request) = 0;
};

}  // namespace talvane
