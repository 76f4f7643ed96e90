#include "core/dictation/cmd_channel.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace talvane {

struct CmdQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Cmd> pending;     // guarded by mutex
  std::size_t senders = 0;     // guarded by mutex
  bool receiver_alive = true;  // guarded by mutex
};

CmdSender::CmdSender(std::shared_ptr<CmdQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  ++queue_->senders;
}

CmdSender::CmdSender(const CmdSender& other) : CmdSender(other.queue_) {}

CmdSender::CmdSender(CmdSender&& other) noexcept : queue_(std::move(other.queue_)) {}

CmdSender& CmdSender::operator=(const CmdSender& other) {
  if (this != &other) {
    CmdSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CmdSender& CmdSender::operator=(CmdSender&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

CmdSender::~CmdSender() {
  release();
}

void CmdSender::release() {
  if (!queue_)
    return;
  bool last = false;
  {
    std::lock_guard lock(queue_->mutex);
    last = --queue_->senders == 0;
  }
  // The receiver may be waiting; with no sender left it must wake up and end.
  if (last)
    queue_->arrived.notify_all();
  queue_.reset();
}

bool CmdSender::send(Cmd cmd) const {
  if (!queue_)
    return false;
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver_alive)
      return false;
    queue_->pending.push_back(cmd);
  }
  queue_->arrived.notify_one();
  return true;
}

CmdReceiver::CmdReceiver(std::shared_ptr<CmdQueue> queue) : queue_(std::move(queue)) {}

CmdReceiver& CmdReceiver::operator=(CmdReceiver&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

CmdReceiver::~CmdReceiver() {
  release();
}

void CmdReceiver::release() {
  if (!queue_)
    return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_alive = false;
  queue_->pending.clear();
}

std::optional<Cmd> CmdReceiver::receive() {
  if (!queue_)
    return std::nullopt;
  std::unique_lock lock(queue_->mutex);
  queue_->arrived.wait(lock, [this] { return !queue_->pending.empty() || queue_->senders == 0; });
  if (queue_->pending.empty())
    return std::nullopt;
  const Cmd next = queue_->pending.front();
  queue_->pending.pop_front();
  return next;
}

std::pair<CmdSender, CmdReceiver> make_cmd_channel() {
  auto queue = std::make_shared<CmdQueue>();
  return {CmdSender(queue), CmdReceiver(queue)};
}

}  // namespace talvane
