// The worker's commands and the channel that carries them: unbounded, first in first out,
// several senders, one receiver. Sending never blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/guarded.h"

namespace talvane {

enum class Cmd : std::uint8_t {
  Start = 0,       // the hotkey went down: begin a recording
  Stop = 1,        // the hotkey came up: transcribe and deliver
  Cancel = 2,      // another key, or a new hotkey, during a hold: discard the recording
  Retry = 3,       // transcribe the newest kept recording and deliver it
  PasteLast = 4,   // deliver the last transcript again
  DeleteKept = 5,  // delete every kept recording
};

struct CmdQueue;
class CmdReceiver;

// A sending end. Copies are further senders; the receiver ends once every copy is gone.
class CmdSender {
 public:
  CmdSender(const CmdSender& other);
  CmdSender(CmdSender&& other) noexcept;
  CmdSender& operator=(const CmdSender& other);
  CmdSender& operator=(CmdSender&& other) noexcept;
  ~CmdSender();

  // False only when the receiver is gone; callers ignore that.
  bool send(Cmd cmd) const;

 private:
  friend std::pair<CmdSender, CmdReceiver> make_cmd_channel();
  explicit CmdSender(std::shared_ptr<CmdQueue> queue);
  void release();
  std::shared_ptr<CmdQueue> queue_;
};

// The one receiving end; moved into the worker.
class CmdReceiver {
 public:
  CmdReceiver(CmdReceiver&& other) noexcept = default;
  CmdReceiver& operator=(CmdReceiver&& other) noexcept;
  CmdReceiver(const CmdReceiver&) = delete;
  CmdReceiver& operator=(const CmdReceiver&) = delete;
  ~CmdReceiver();

  // Blocks until a command arrives. Empty once every sender is gone and the queue is drained.
  std::optional<Cmd> receive();

 private:
  friend std::pair<CmdSender, CmdReceiver> make_cmd_channel();
  explicit CmdReceiver(std::shared_ptr<CmdQueue> queue);
  void release();
  std::shared_ptr<CmdQueue> queue_;
};

std::pair<CmdSender, CmdReceiver> make_cmd_channel();

// The sender the menus use; empty until start-up stores one, never emptied afterwards.
inline Guarded<std::optional<CmdSender>> CMD_TX;

}  // namespace talvane
