#include "pulse_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include <gtest/gtest.h>

namespace talvane::testing {

std::string pactl(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{"pactl"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::string shown;
  for (const auto& word : words)
    shown += word + " ";
  std::vector<char*> argv;
  for (auto& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe for " << shown;
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, "pactl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  char chunk[256];
  for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;)
    output.append(chunk, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = -1;
  if (spawned == 0)
    ::waitpid(child, &status, 0);
  while (!output.empty() && output.back() == '\n')
    output.pop_back();
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    ADD_FAILURE() << shown << "failed: " << output;
  return output;
}

std::string private_path(const std::string& stem) {
  static std::atomic<int> counter{0};
  const char* dir = std::getenv("TALVANE_PULSE_DIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + stem + "-" +
         std::to_string(counter.fetch_add(1)) + "-" + std::to_string(::getpid());
}

PulseModule::PulseModule(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{"load-module"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  index_ = pactl(words);
}

PulseModule::~PulseModule() {
  unload();
}

void PulseModule::unload() {
  if (!index_.empty())
    pactl({"unload-module", index_});
  index_.clear();
}

FifoFeeder::FifoFeeder(std::string fifo, Wire wire, std::uint32_t rate, int channels, Signal signal)
    : thread_([this, fifo = std::move(fifo), wire, rate, channels, signal = std::move(signal)] {
        run(fifo, wire, rate, channels, signal);
      }) {}

FifoFeeder::~FifoFeeder() {
  stop_ = true;
  thread_.join();
}

void FifoFeeder::run(std::string fifo, Wire wire, std::uint32_t rate, int channels, Signal signal) {
  // A source that goes away makes write() fail with EPIPE instead of killing the test.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  // The source holds the FIFO open itself, so this open does not wait for a reader.
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return;
  const std::uint64_t frames_per_write = rate / 100;
  const auto start = std::chrono::steady_clock::now();
  std::vector<unsigned char> bytes;
  for (std::uint64_t write = 0, frame = 0; !stop_; ++write) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * write));
    // A block the idle source did not take yet is offered again, so the signal stays
    // continuous. Blocks are below PIPE_BUF: each write is whole or nothing.
    if (!bytes.empty()) {
      const ssize_t written = ::write(fd, bytes.data(), bytes.size());
      if (written < 0 && errno == EAGAIN)
        continue;
      if (written != static_cast<ssize_t>(bytes.size()))
        break;
    }
    bytes.clear();
    for (std::uint64_t end = frame + frames_per_write; frame < end; ++frame) {
      for (int channel = 0; channel < channels; ++channel) {
        const double value = std::clamp(signal(frame, channel), -1.0, 1.0);
        switch (wire) {
          case Wire::kS16: {
            const auto s = static_cast<std::int32_t>(std::lround(value * 32767.0));
            bytes.push_back(static_cast<unsigned char>(s & 0xff));
            bytes.push_back(static_cast<unsigned char>((s >> 8) & 0xff));
            break;
          }
          case Wire::kS32BE: {
            const auto s = static_cast<std::uint32_t>(
                static_cast<std::int32_t>(std::lround(value * 2147483647.0)));
            for (int shift = 24; shift >= 0; shift -= 8)
              bytes.push_back(static_cast<unsigned char>((s >> shift) & 0xff));
            break;
          }
          case Wire::kU8:
            bytes.push_back(static_cast<unsigned char>(std::lround(128.0 + value * 127.0)));
            break;
        }
      }
    }
  }
  ::close(fd);
}

FifoReader::FifoReader(std::string fifo)
    : thread_([this, fifo = std::move(fifo)] {
        // The sink holds the FIFO open itself, so this open does not wait for a writer.
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
          return;
        unsigned char chunk[65536];
        while (!stop_) {
          pollfd ready{fd, POLLIN, 0};
          if (::poll(&ready, 1, 10) <= 0)
            continue;
          const ssize_t got = ::read(fd, chunk, sizeof chunk);
          if (got > 0)
            bytes_.insert(bytes_.end(), chunk, chunk + got);
        }
        ::close(fd);
      }) {}

FifoReader::~FifoReader() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
}

std::vector<float> FifoReader::finish() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  std::vector<float> samples(bytes_.size() / sizeof(float));
  std::memcpy(samples.data(), bytes_.data(), samples.size() * sizeof(float));
  return samples;
}

double tone_amplitude(const std::vector<float>& samples, std::uint32_t rate, double frequency) {
  if (samples.empty())
    return 0.0;
  std::complex<double> sum;
  const double step = 2.0 * std::numbers::pi * frequency / rate;
  for (std::size_t n = 0; n < samples.size(); ++n)
    sum += static_cast<double>(samples[n]) * std::polar(1.0, -step * static_cast<double>(n));
  return 2.0 * std::abs(sum) / static_cast<double>(samples.size());
}

}  // namespace talvane::testing
