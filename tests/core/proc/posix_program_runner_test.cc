// The runner against real small programs.
#include "core/proc/posix_program_runner.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace talvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Far beyond what any of these programs needs: only a hang or a deadlock reaches it.
constexpr milliseconds kPatience = seconds(30);

// The program is given as a bare name and found through PATH. Passing a short limit is how the
// tests below provoke a time-out; otherwise the generous default applies.
ProgramRun shell(std::string script, std::optional<milliseconds> limit = kPatience) {
  return ProgramRun{"sh", {"-c", std::move(script)}, limit};
}

// The shell's own descriptors; "; true" keeps it from replacing itself with ls.
constexpr const char* kListDescriptors = "ls /proc/$$/fd; true";

// The name becomes part of the GoogleTest test name, so it has to be unique and made of letters,
// digits or underscores.
struct OutcomeCase {
  std::string name;
  ProgramRun run;
  int exit_status;
  std::string standard_output;
  std::string standard_error;
};

class OutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

// A program that ran and failed is still an ok() outcome, and its failure shows only in the exit
// status. The first check is an ASSERT because the outcome may be read only when there is no
// error.
TEST_P(OutcomeTest, ReportsStatusAndBothStreams) {
  const OutcomeCase& c = GetParam();
  PosixProgramRunner runner;
  const auto outcome = runner.run(c.run);
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  EXPECT_EQ(outcome->exit_status, c.exit_status);
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->succeeded(), c.exit_status == 0);
  EXPECT_EQ(outcome->standard_output, c.standard_output);
  EXPECT_EQ(outcome->standard_error, c.standard_error);
}

// The given text is built with its length, 20 bytes, because it contains a zero byte at which a
// plain literal would end; the bytes after it must arrive too. printf repeats its format for each
// argument, so five arguments give five bracket pairs, and the last, empty one proves that empty
// arguments are not dropped. A program ended by a signal reports -1 and keeps the output it wrote
// before.
INSTANTIATE_TEST_SUITE_P(
    Programs, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"TrueByPath", {"/bin/true", {}, std::nullopt}, 0, "", ""},
        OutcomeCase{"FalseFromPath", {"false", {}, std::nullopt}, 1, "", ""},
        OutcomeCase{"BothStreamsAndStatus", shell("echo out; echo err >&2; printf more; exit 3"), 3,
                    "out\nmore", "err\n"},
        // No shell in between: quotes, spaces, globs and variables arrive as written.
        OutcomeCase{"ArgumentsAsTheyAre",
                    {"printf", {"[%s]", "a b", "$HOME", "*", "'q'", ""}, kPatience},
                    0,
                    "[a b][$HOME][*]['q'][]",
                    ""},
        // Standard input is empty, never the caller's terminal.
        OutcomeCase{"StandardInputIsEmpty", {"cat", {}, kPatience}, 0, "", ""},
        // Given text arrives whole, from its start, and the stream ends after it.
        OutcomeCase{"StandardInputIsTheGivenText",
                    {"cat", {}, kPatience, std::string("line one\nzwei \xc3\xa9\0end", 20)},
                    0,
                    std::string("line one\nzwei \xc3\xa9\0end", 20),
                    ""},
        OutcomeCase{"StandardInputIsNotReachableByPath",
                    {"sh",
                     {"-c",
                      "if [ -e \"$(readlink /proc/$$/fd/0)\" ]; then echo reachable; "
                      "else echo hidden; fi"},
                     kPatience,
                     "x"},
                    0,
                    "hidden\n",
                    ""},
        OutcomeCase{"KilledBySignal", shell("echo before; kill -9 $$"), -1, "before\n", ""},
        // Only the three standard descriptors reach the program (listed by a child of its).
        OutcomeCase{"NoInheritedDescriptors", shell(kListDescriptors), 0, "0\n1\n2\n", ""}),
    [](const auto& info) { return info.param.name; });

// Each part is far larger than a pipe holds, so the script blocks whenever its current stream is
// not being drained. Standard error gets 3,000,000 bytes and later 1,000,000 more, hence the
// 4,000,000 expected below, with 2,000,000 on standard output in between.
TEST(PosixProgramRunnerTest, ReadsLargeOutputOnBothStreamsWithoutDeadlock) {
  // The error stream is filled first: a reader that waits for the end of standard output
  // before it reads standard error would never get there.
  const std::string script =
      "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o;"
      "head -c 1000000 /dev/zero | tr '\\0' e >&2";
  PosixProgramRunner runner;
  const auto outcome = runner.run(shell(script));
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->exit_status, 0);
  EXPECT_EQ(outcome->standard_output, std::string(2000000, 'o'));
  EXPECT_EQ(outcome->standard_error, std::string(4000000, 'e'));
}

// Polls up to 300 times with 10 ms between tries, about three seconds, because a killed process
// does not vanish at once.
bool process_gone(pid_t pid) {
  // Gone, or a zombie that nobody has reaped yet: either way it runs no more.
  for (int tries = 0; tries < 300; ++tries) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // With no entry under /proc the stream never opens and the read fails, which means the process
    // is gone.
    if (!std::getline(stat, line))
      return true;
    // The line reads like "4211 (sleep) Z 1", and the name in brackets may itself hold spaces or
    // brackets. Searching for the last ')' and stepping two characters on lands on the state
    // letter whatever the name is.
    const auto state_at = line.rfind(')');
    if (state_at != std::string::npos && line.substr(state_at + 2, 1) == "Z")
      return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// The script prints the pid of its background sleep before it blocks, so output written before the
// limit has to survive the kill. That sleep is a child of the shell, not of the runner, so killing
// the shell alone would leave it running.
TEST(PosixProgramRunnerTest, TimeLimitKillsTheProgramAndWhatItStarted) {
  PosixProgramRunner runner;
  const auto outcome = runner.run(shell("sleep 60 & echo $!; sleep 60", milliseconds(300)));
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_FALSE(outcome->succeeded());
  EXPECT_EQ(outcome->exit_status, -1);
  ASSERT_FALSE(outcome->standard_output.empty());
  // std::stoi stops at the newline after the number; the check above keeps it from throwing on
  // empty text.
  const pid_t background = std::stoi(outcome->standard_output);
  EXPECT_TRUE(process_gone(background)) << "the program's own child survived the time limit";
}

// Both pipes reach their end at once while the shell sleeps on. A runner that took the end of the
// streams for the end of the program would then wait for it with no limit, for the full 60
// seconds.
TEST(PosixProgramRunnerTest, TimeLimitHoldsAfterTheProgramClosesItsStreams) {
  PosixProgramRunner runner;
  const auto outcome =
      runner.run(shell("echo closing; exec >&- 2>&-; sleep 60", milliseconds(300)));
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(outcome->exit_status, -1);
  EXPECT_EQ(outcome->standard_output, "closing\n");
}

// The shell exits right away, but its sleep inherited both pipes and keeps them open for 60
// seconds. Waiting for the end of the streams would run into the 30 second limit and show up as
// timed_out.
TEST(PosixProgramRunnerTest, ReturnsWhenTheProgramEndsWhileItsChildHoldsTheStreams) {
  PosixProgramRunner runner;
  const auto outcome = runner.run(shell("echo done >&2; sleep 60 & echo $!", kPatience));
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  // Must hold before the pid is parsed, since std::stoi throws on empty text. The sleep is then
  // killed before the remaining checks, so it does not linger after the test.
  ASSERT_FALSE(outcome->standard_output.empty());
  ::kill(std::stoi(outcome->standard_output), SIGKILL);
  EXPECT_FALSE(outcome->timed_out) << "waited for the background child instead of the program";
  EXPECT_EQ(outcome->exit_status, 0);
  EXPECT_EQ(outcome->standard_error, "done\n");
}

// A bare name searched in PATH and a full path fail with the same message. The failure arrives as
// an error rather than as an exit status, so it cannot be mistaken for a program that ran and
// failed.
TEST(PosixProgramRunnerTest, AProgramThatCannotStartIsAnErrorWithTheReason) {
  const std::vector<ProgramRun> runs = {
      {"talvane-no-such-program", {"x"}, std::nullopt},
      {"/nonexistent/bin/tool", {}, std::nullopt},
  };
  PosixProgramRunner runner;
  for (const auto& run : runs) {
    const auto outcome = runner.run(run);
    ASSERT_FALSE(outcome.ok()) << run.program;
    EXPECT_EQ(outcome.error().to_string(),
              "cannot start " + run.program + ": No such file or directory");
  }
}

// The iterator holds a descriptor of its own while it counts. It is included in each count, so
// comparing two counts is sound although a single one is too high.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

TEST(PosixProgramRunnerTest, LeavesNoDescriptorOpenInTheCaller) {
  PosixProgramRunner runner;
  const std::size_t before = open_descriptors();
  // One run for each way to end: a normal exit, a time limit and a failed start.
  for (const auto& run : {shell("echo x"), shell("sleep 60", milliseconds(50)),
                          ProgramRun{"talvane-no-such-program", {}, std::nullopt}}) {
    (void)runner.run(run);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// A pipe end leaking from one run into another's program would appear as an extra number after 0,
// 1 and 2. The short sleep keeps each program alive a little longer, so that runs overlap.
TEST(PosixProgramRunnerTest, ConcurrentRunsShareNoDescriptors) {
  // Each run lists its own descriptors while the others have their pipes open.
  const std::string script = std::string(kListDescriptors) + "; sleep 0.05";
  PosixProgramRunner runner;
  // Sized before the threads start and never resized, so the references they hold stay valid. Each
  // thread writes only to its own element, which is why no lock is needed.
  std::vector<std::vector<std::string>> outputs(4);
  std::vector<std::thread> threads;
  for (auto& output : outputs) {
    threads.emplace_back([&runner, &script, &output] {
      for (int i = 0; i < 10; ++i) {
        const auto outcome = runner.run(shell(script));
        output.push_back(outcome.ok() ? outcome->standard_output : outcome.error().to_string());
      }
    });
  }
  // Joining first makes the threads' writes visible here; the comparisons run on the main thread
  // after that.
  for (auto& thread : threads)
    thread.join();
  for (const auto& output : outputs)
    EXPECT_EQ(output, std::vector<std::string>(10, "0\n1\n2\n"));
}

}  // namespace
}  // namespace talvane
