// The server's own program, started as the utility starts it: its log file under a connection
// flood, and its open-files limit, raised at start and, where it cannot be, shared between
// connections and the recognisers' reloads.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "raw_connection.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "upload_requests.h"

namespace talvane::server {
namespace {

using talvane::testing::flite_wav;
using talvane::testing::wav_samples;

// talvane-server on a free loopback port, its standard input a pipe that this object holds.
class ServerProcess {
 public:
  struct Limits {
    rlim_t soft;
    rlim_t hard;
  };

  ServerProcess(std::vector<std::string> args, std::optional<Limits> open_files) {
    std::vector<std::string> all = {TALVANE_SERVER_PROGRAM, "--port", "0", "--until-stdin-closes"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string token = std::string("TALVANE_SERVER_TOKEN=") + std::string(kToken);
    std::vector<char*> envp;
    for (char** each = environ; *each != nullptr; ++each)
      envp.push_back(*each);
    envp.push_back(token.data());
    envp.push_back(nullptr);
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls until exec.
      if (open_files) {
        const rlimit limit{open_files->soft, open_files->hard};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
          ::_exit(126);
      }
      ::dup2(input[0], 0);
      ::dup2(output[1], 1);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    stdin_ = input[1];
    stdout_ = output[0];
    // The model loads in a second or so; a minute covers a machine under load.
    std::string said;
    for (int i = 0; i < 600 && said.find('\n') == std::string::npos; ++i) {
      pollfd ready{stdout_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0)
        continue;
      char buffer[256];
      const auto got = ::read(stdout_, buffer, sizeof buffer);
      if (got <= 0)
        break;
      said.append(buffer, static_cast<std::size_t>(got));
    }
    static const std::regex kListening(R"(listening http://127\.0\.0\.1:(\d+)\n)");
    std::smatch match;
    if (std::regex_search(said, match, kListening))
      port_ = std::stoi(match[1]);
  }

  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Ends standard input, as the utility's end does; waits for the server to exit.
  void stop() {
    if (pid_ <= 0)
      return;
    ::close(stdin_);
    ::close(stdout_);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int port_ = 0;
};

// The soft and hard open-files limits of a running process.
std::pair<std::string, std::string> open_files_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  static const std::regex kOpenFiles(R"(Max open files\s+(\S+)\s+(\S+))");
  while (std::getline(limits, line)) {
    std::smatch match;
    if (std::regex_search(line, match, kOpenFiles))
      return {match[1], match[2]};
  }
  return {};
}

TEST(ServerProcessTest, ALogFileStaysSmallUnderAConnectionFlood) {
  talvane::testing::TempHome home;
  const auto log_file = home.path() / "logs" / "talvane-server.log";
  ServerProcess server({"--log-file", log_file.string()}, std::nullopt);
  ASSERT_NE(server.port(), 0) << "the server did not start";
  constexpr std::size_t kFlood = 3000;
  for (std::size_t i = 0; i < kFlood; ++i)
    ASSERT_TRUE(RawConnection(server.port()).connected());
  static const std::regex kTally(R"((\d+) connections? ended without a request)");
  auto tallied_in = [](const std::string& text) {
    std::size_t tallied = 0;
    for (const std::string& line : talvane::testing::lines_of(text)) {
      std::smatch match;
      if (std::regex_search(line, match, kTally))
        tallied += std::stoul(match[1]);
    }
    return tallied;
  };
  // The server may still be taking the last of them from its queue.
  for (int i = 0; i < 100 && tallied_in(talvane::testing::read_file(log_file)) < kFlood; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.stop();
  const std::string text = talvane::testing::read_file(log_file);
  EXPECT_EQ(tallied_in(text), kFlood) << text;
  // The start-up lines and a few summaries, where a line per connection would be 300 KB.
  EXPECT_LT(text.size(), 8u * 1024) << text;
  EXPECT_EQ(std::filesystem::status(log_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ServerProcessTest, RaisesItsOpenFilesLimitToTheHardLimit) {
  const rlim_t hard = 4096;
  ServerProcess server({}, ServerProcess::Limits{256, hard});
  ASSERT_NE(server.port(), 0) << "the server did not start";
  EXPECT_EQ(open_files_limits(server.pid()), std::pair(std::to_string(hard), std::to_string(hard)));
}

TEST(ServerProcessTest, ARecogniserReloadsUnderAConnectionFloodAtALowOpenFilesLimit) {
  // A limit that cannot be raised, and more idle connections than it allows.
  ServerProcess server({"--recognizers", "1", "--read-timeout", "120"},
                       ServerProcess::Limits{256, 256});
  ASSERT_NE(server.port(), 0) << "the server did not start";
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 400; ++i)
    flood.push_back(std::make_unique<RawConnection>(server.port()));

  // Long enough that the recogniser reloads its model afterwards.
  std::vector<std::int16_t> samples;
  const auto sentence = wav_samples(flite_wav(kSentence));
  while (samples.size() <= kRenewAfterSamples)
    samples.insert(samples.end(), sentence.begin(), sentence.end());
  const struct {
    const char* what;
    std::string wav;
  } uploads[] = {
      {"a recording after which the model reloads", wav_of(samples)},
      {"the next recording, heard by the reloaded model", flite_wav(kSentence)},
  };
  for (const auto& each : uploads) {
    SCOPED_TRACE(each.what);
    // More of the flood, as the one before may have made room.
    for (int i = 0; i < 50; ++i)
      flood.push_back(std::make_unique<RawConnection>(server.port()));
    RawConnection connection(server.port());
    connection.wait_up_to(120);
    ASSERT_TRUE(connection.send(one_shot_request(each.wav, kToken)));
    const RawAnswer answer = parse_answer(connection.receive_all());
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_FALSE(words_of(answer).empty()) << answer.body;
  }
}

}  // namespace
}  // namespace talvane::server
