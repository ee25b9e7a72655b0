#include "splash_fragment.h"

#include "bean/json_fields.h"
#include "bean/server_config.h"
#include "main_fragment.h"
#include "store/shared_preference_util.h"
#include "ui/images.h"
#include "ui/navigator.h"
#include "utils/bounded_interval.h"
#include "utils/guard.h"
#include "utils/memory_release.h"

#include <QCoroSignal>
#include <QPainter>
#include <QPointer>

SplashFragment::State::State(std::chrono::milliseconds baseWait, PageFactory nextPage, QObject *parent)
    : ui::State(parent), _baseWait(baseWait), _nextPage(std::move(nextPage)) {
  if (!_nextPage) _nextPage = [] { return new MainFragment; };
  // Precise: a coarse timer may fire up to 5 % early, and the splash must
  // stay for its whole time.
  _launchTimer.setTimerType(Qt::PreciseTimer);
  _launchTimer.setSingleShot(true);
  connect(&_launchTimer, &QTimer::timeout, this, &State::showNext);
}

qint64 SplashFragment::State::launchTime() {
  try {
    const std::optional<QString> text = SharedPreferenceUtil::getInstance()->getServerConfig();
    if (!text) return 0;
    return ServerConfig::fromJson(json::parse(*text)).launchTime;
  } catch (...) {
    // Not ready, not JSON, not an object, a field of the wrong kind: the
    // splash never fails and never waits for the store.
    return 0;
  }
}

std::chrono::milliseconds SplashFragment::State::launchWait(qint64 launchTime) {
  // A stored value of any size must not keep the splash for good.
  return interval::bounded(launchTime, std::chrono::milliseconds(0), kLongestLaunchWait);
}

QCoro::Task<> SplashFragment::State::startHome() {
  QPointer<State> self(this);
  QTimer baseWait;
  baseWait.setTimerType(Qt::PreciseTimer);
  baseWait.setSingleShot(true);
  auto waited = qCoro(&baseWait, &QTimer::timeout);
  baseWait.start(_baseWait);
  co_await std::move(waited);
  if (!self) co_return;
  const std::chrono::milliseconds delay = launchWait(launchTime());
  _launchDelay = delay.count();
  _launchTimer.start(delay);
}

void SplashFragment::State::showNext() {
  ui::Navigator *navigator = ui::Navigator::of(this);
  if (!navigator || _replaced) return;
  _replaced = true;
  fireAndForget(navigator->pushReplacement(_nextPage()));
}

SplashFragment::SplashFragment(std::chrono::milliseconds baseWait, PageFactory nextPage, QWidget *parent)
    : SplashFragment(new State(baseWait, std::move(nextPage)), parent) {}

SplashFragment::SplashFragment(State *state, QWidget *parent) : ui::View(state, parent), _state(state) {
  setAccessibleName(QStringLiteral("Splash"));
  rebuild();
}

void SplashFragment::showEvent(QShowEvent *event) {
  ui::View::showEvent(event);
  // The wait runs from the first time the splash is on screen: built into a
  // window that shows later, it must still stay for the whole wait.
  if (_waitStarted) return;
  _waitStarted = true;
  fireAndForget(_state->startHome());
}

SplashFragment::~SplashFragment() {
  ui::Images::forget(QString::fromLatin1(kImage));
  // The start-up's pictures and parsing are over: their pages go back.
  memory::releaseUnusedSoon();
}

void SplashFragment::build() { update(); }

void SplashFragment::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // Centred, covering the whole window; what spills over is cut off.
  const QPixmap image =
      ui::Images::scaled(QString::fromLatin1(kImage), size(), Qt::KeepAspectRatioByExpanding, devicePixelRatioF());
  if (image.isNull()) {
    p.fillRect(rect(), Qt::white);
    return;
  }
  const QSizeF drawn = image.deviceIndependentSize();
  p.drawPixmap(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), image);
}
