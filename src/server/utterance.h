// One recording recognised on a thread of its own while its samples arrive, so that the
// connection's thread never waits for the decoder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/base/error.h"
#include "server/recognizer.h"

namespace talvane::server {

// Counts the utterances still running, so that their pool is not destroyed under them.
class UtteranceCount {
 public:
  void add();
  void done();
  // Returns when none is running.
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;  // guarded by mutex_
};

class Utterance {
 public:
  // Called once on the utterance's thread with the words, unless it was cancelled.
  using Done = std::function<void(Result<Recognition>)>;

  // Starts the thread, which waits for a free recogniser and then decodes what has arrived.
  static std::shared_ptr<Utterance> start(RecognizerPool& recognizers, UtteranceCount& count,
                                          Done done);
  // From the connection's side.
  void add(std::vector<std::int16_t> samples);
  // No more samples: the words follow.
  void end();
  // Nobody wants the words: decoding stops and what arrived is dropped.
  void cancel();

 private:
  explicit Utterance(Done done) : done_(std::move(done)) {}
  void run(RecognizerPool& recognizers);
  Result<Recognition> decode(Recognizer& recognizer);

  Done done_;
  std::stop_source cancelled_;
  std::mutex mutex_;
  std::condition_variable_any arrived_;
  std::deque<std::vector<std::int16_t>> blocks_;  // guarded by mutex_
  bool ended_ = false;                            // guarded by mutex_
};

}  // namespace talvane::server
