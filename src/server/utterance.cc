#include "server/utterance.h"

#include <chrono>
#include <thread>

namespace talvane::server {

void UtteranceCount::add() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void UtteranceCount::done() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  idle_.notify_all();
}

void UtteranceCount::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

std::shared_ptr<Utterance> Utterance::start(RecognizerPool& recognizers, UtteranceCount& count,
                                            Done done) {
  std::shared_ptr<Utterance> utterance(new Utterance(std::move(done)));
  count.add();
  std::thread([utterance, &recognizers, &count] {
    utterance->run(recognizers);
    count.done();
  }).detach();
  return utterance;
}

void Utterance::add(std::vector<std::int16_t> samples) {
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(samples));
  }
  arrived_.notify_one();
}

void Utterance::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  arrived_.notify_one();
}

void Utterance::cancel() {
  cancelled_.request_stop();
}

void Utterance::run(RecognizerPool& recognizers) {
  auto recognizer = recognizers.acquire(cancelled_.get_token());
  if (!recognizer)
    return;
  auto recognition = decode(**recognizer);
  if (!cancelled_.stop_requested())
    done_(std::move(recognition));
}

Result<Recognition> Utterance::decode(Recognizer& recognizer) {
  std::chrono::steady_clock::duration took{};
  auto timed = [&took](auto&& step) {
    const auto start = std::chrono::steady_clock::now();
    auto result = step();
    took += std::chrono::steady_clock::now() - start;
    return result;
  };
  if (Status started = timed([&] { return recognizer.start(); }); !started)
    return std::move(started).error();
  const std::stop_token stop = cancelled_.get_token();
  while (true) {
    std::vector<std::int16_t> block;
    {
      std::unique_lock lock(mutex_);
      arrived_.wait(lock, stop, [this] { return !blocks_.empty() || ended_; });
      if (stop.stop_requested()) {
        recognizer.abandon();
        return Error("cancelled");
      }
      if (blocks_.empty())
        break;
      block = std::move(blocks_.front());
      blocks_.pop_front();
    }
    if (Status fed = timed([&] { return recognizer.feed(block); }); !fed)
      return std::move(fed).error();
  }
  auto words = timed([&] { return recognizer.finish(); });
  if (!words)
    return std::move(words).error();
  return Recognition{std::move(words).value(),
                     std::chrono::duration_cast<std::chrono::milliseconds>(took)};
}

}  // namespace talvane::server
