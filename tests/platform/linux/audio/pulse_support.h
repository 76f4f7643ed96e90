// Devices on the private test daemon, a real-time feeder for its pipe sources and a tone meter.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace talvane::testing {

// Runs pactl (no shell) against the test daemon and returns its output without the trailing
// newline. Fails the current test when pactl does.
std::string pactl(const std::vector<std::string>& arguments);

// A fresh path in the daemon's private directory.
std::string private_path(const std::string& stem);

// A loaded module, unloaded again on destruction unless that has happened already.
class PulseModule {
 public:
  // The module's name and its arguments, one word each.
  explicit PulseModule(const std::vector<std::string>& arguments);
  ~PulseModule();
  PulseModule(const PulseModule&) = delete;
  PulseModule& operator=(const PulseModule&) = delete;
  void unload();

 private:
  std::string index_;
};

// How a pipe source expects its bytes.
enum class Wire { kS16, kS32BE, kU8 };

// Writes a signal into a pipe source's FIFO at the pace of real time, 10 ms per write, until
// destroyed or until the source goes away.
class FifoFeeder {
 public:
  using Signal = std::function<double(std::uint64_t frame, int channel)>;
  FifoFeeder(std::string fifo, Wire wire, std::uint32_t rate, int channels, Signal signal);
  ~FifoFeeder();
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

 private:
  void run(std::string fifo, Wire wire, std::uint32_t rate, int channels, Signal signal);
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Collects everything a pipe sink renders into its FIFO until finished. A pipe sink renders
// as fast as it is read while something plays, so nothing played is cut short.
class FifoReader {
 public:
  explicit FifoReader(std::string fifo);
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  // Stops reading and returns the bytes as 32-bit floats.
  std::vector<float> finish();

 private:
  std::atomic<bool> stop_{false};
  std::vector<unsigned char> bytes_;
  std::thread thread_;
};

// The amplitude of the `frequency` component of `samples` (a mono signal at `rate`).
double tone_amplitude(const std::vector<float>& samples, std::uint32_t rate, double frequency);

}  // namespace talvane::testing
