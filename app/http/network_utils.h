#pragma once

// The connectivity probe: fetches the probe endpoint ("/generate_204") through
// the core's local HTTP proxy and reports how long it took.

#include <QCoroTask>
#include <QString>

#include <chrono>

class NetworkUtils {
 public:
  // Each attempt's share of the overall limit, and the connect, send and
  // receive time-outs of every request.
  static constexpr std::chrono::milliseconds kAttemptTime{12000};

  // Milliseconds from the start until the first attempt that got 200 or 204
  // (failed attempts included), or -1 when every attempt failed or the
  // overall limit of attempts × `attemptTime` ran out. With `httpPort` > 0
  // the requests go through "PROXY localhost:<httpPort>", else direct. Sends
  // nothing on systems other than macOS and Windows. `socksPort` and
  // `directory` have no effect. Never fails. The endpoint is the probe URL
  // setting (TAMSIK_PROBE_URL).
  static QCoro::Task<qint64> connectGoogle204(int httpPort, int attempts, int socksPort, QString directory,
                                              std::chrono::milliseconds attemptTime = kAttemptTime);
};
