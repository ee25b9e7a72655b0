#include "main_fragment.h"

QCoro::Task<> MainFragment::State::_speedTest(SpeedTestCallback callback) {
  callback(std::nullopt);
  co_return;
}

QCoro::Task<qint64> MainFragment::State::_networkTest(int, int) { co_return -1; }

QCoro::Task<QVariant> staticSpeedTest(QVariantList) { co_return QVariant(qint64(-1)); }
