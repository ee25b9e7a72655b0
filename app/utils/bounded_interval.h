#pragma once

// A number of milliseconds from outside (the stored configuration, the
// backend, a setting) made into a timer interval. QTimer takes an int of
// milliseconds: a larger value wraps, to a negative interval (the timer never
// runs) or to a tiny one (it spins), so every such number goes through here.

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <limits>

namespace interval {

// The longest interval a timer takes.
inline constexpr std::chrono::milliseconds kLongest{std::numeric_limits<int>::max()};

// `ms` within [floor, ceiling] (the ceiling itself no longer than kLongest).
constexpr std::chrono::milliseconds bounded(qint64 ms, std::chrono::milliseconds floor,
                                            std::chrono::milliseconds ceiling = kLongest) {
  const qint64 top = std::min<qint64>(ceiling.count(), kLongest.count());
  const qint64 bottom = std::min<qint64>(floor.count(), top);
  return std::chrono::milliseconds(std::clamp<qint64>(ms, bottom, top));
}

}  // namespace interval
