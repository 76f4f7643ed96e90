// A key monitor that the test drives: emit() hands an event to the installed handler.
#pragma once

#include <functional>
#include <utility>

#include "platform/key_monitor.h"

namespace talvane::testing {

class FakeKeyMonitor : public KeyMonitor {
 public:
  void install(std::function<void(const KeyboardEvent&)> handler) override {
    handler_ = std::move(handler);
  }
  bool installed() const { return static_cast<bool>(handler_); }
  void emit(const KeyboardEvent& event) const { handler_(event); }

 private:
  std::function<void(const KeyboardEvent&)> handler_;
};

}  // namespace talvane::testing
