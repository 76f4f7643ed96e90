// The program runner of POSIX systems (Linux and macOS), built on posix_spawnp.
#pragma once

#include "core/proc/program_runner.h"

namespace talvane {

// The program is looked up on PATH and gets this process's environment, standard input from
// /dev/null (or the request's text, from an owner-only file no other process can open) and no
// other inherited descriptor. It runs in a process group of its own, so that
// the time limit ends whatever it started too. When it ends while something it left behind
// still holds its output streams open, the runner returns what it wrote and does not wait.
// Safe to use from several threads at once.
class PosixProgramRunner final : public ProgramRunner {
 public:
  Result<ProgramOutcome> run(const ProgramRun& request) override;
};

}  // namespace talvane
