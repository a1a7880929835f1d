// Helpers of the publisher tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace pubtest {

// Polls `done` until it holds; false after a generous bound (the way out).
inline bool WaitFor(const std::function<bool()>& done, int seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace pubtest
