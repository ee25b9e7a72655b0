#pragma once

// For the checks that something does NOT happen: there is no condition to
// wait for, only a short, bounded time in which it would have shown.

#include <testutils/testutils.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

namespace testutils {

// Lets the queued events and those that follow within `window` run (at
// least one pass, also for a window of 0), and fails the test as soon as
// `happened` holds meanwhile. Yields whether nothing happened.
inline bool expectNothingFor(std::chrono::milliseconds window, const std::function<bool()> &happened = {}) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + window;
  constexpr std::chrono::milliseconds kSlice{5};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    processEventsFor(std::clamp(left, std::chrono::milliseconds(0), kSlice));
    if (happened && happened()) {
      ADD_FAILURE() << "what should not happen happened within " << window.count() << " ms";
      return false;
    }
    if (Clock::now() >= end) return true;
  }
}

}  // namespace testutils
