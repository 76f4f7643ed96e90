// Outside programs that run nothing. Records "run: <program> <args…>" (each argument after one
// space) and answers with what the test chose for that program: an outcome, or a failure to
// start. Programs with no answer succeed with no output.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/proc/program_runner.h"
#include "fakes/timeline.h"

namespace talvane::testing {

class FakeProgramRunner : public ProgramRunner {
 public:
  explicit FakeProgramRunner(Timeline& timeline) : timeline_(timeline) {}

  void answer(const std::string& program, ProgramOutcome outcome) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(program, Result<ProgramOutcome>(std::move(outcome)));
  }
  void fail_to_start(const std::string& program, std::string reason) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(program, Result<ProgramOutcome>(Error(std::move(reason))));
  }
  // Every request so far, time limits included.
  std::vector<ProgramRun> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  Result<ProgramOutcome> run(const ProgramRun& request) override {
    std::string what = "run: " + request.program;
    for (const auto& arg : request.args)
      what += " " + arg;
    timeline_.record(std::move(what));
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (const auto found = answers_.find(request.program); found != answers_.end())
      return found->second;
    return ProgramOutcome{0, false, "", ""};
  }

 private:
  Timeline& timeline_;
  mutable std::mutex mutex_;
  std::map<std::string, Result<ProgramOutcome>> answers_;
  std::vector<ProgramRun> requests_;
};

}  // namespace talvane::testing
