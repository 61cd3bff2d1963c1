#pragma once
// Waiting for a condition in tests without fixed sleeps.

#include <chrono>
#include <thread>

namespace vuk::test {

// Checks the condition every 10 ms until it holds or the limit passes; its last answer.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

}  // namespace vuk::test
