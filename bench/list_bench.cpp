// The server picker's long lists: a group's server list (ServerListFragment)
// and the sheet's groups (ServerFragment) with 10, 1 000 and 10 000 rows,
// under the offscreen platform with the client's fonts, in the client's
// window size. Each case runs in a fresh child process, so one case's memory
// does not lower the next one's.
//
//   list_bench [--runs N] [--sizes 10,1000,10000] [--settle-limit-ms MS]
//
// Per case, min–max of N runs:
// - build: from making the screen (for the sheet: with the map cached in the
//   preference store) to its first frame drawn with every row laid out;
// - RSS added: the resident set after that build minus the one before (a
//   one-row list was made, drawn and dropped first, so the fonts, the
//   platform and the first paint are not counted);
// - scroll step: moving the list down by one row's height and drawing the
//   list again (into a picture of its size), mean and largest of 40 steps
//   from the middle;
// - icons settled: from the build to every row's icon (20 distinct pictures
//   from a local server) loaded and drawn.
// Aims: 10 000 rows built in at most 100 ms and with at most 20 MB added;
// scrolling within a frame (16 ms) per step.

#include "bean/server_item.h"
#include "server_fragment.h"
#include "store/shared_preference_util.h"
#include "ui/fonts.h"
#include "ui/network_image.h"
#include "ui/screen_util.h"
#include "ui/state.h"
#include "widgets/server_list_fragment.h"

#include <testutils/scripted_http_server.h>
#include <testutils/test_store.h>
#include <testutils/testutils.h>

#include <QAbstractEventDispatcher>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QBuffer>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int kDistinctIcons = 20;
constexpr int kScrollSteps = 40;
constexpr double kBuildAimMs = 100;
constexpr double kRssAimMb = 20;
constexpr double kFrameMs = 16;

double residentMb() { return double(testutils::residentKiB()) / 1024.0; }

QByteArray iconPng(int n) {
  QImage image(24, 18, QImage::Format_ARGB32);
  image.fill(QColor::fromHsv((n * 360 / kDistinctIcons) % 360, 200, 220));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

ServerItem server(int i, const testutils::ScriptedHttpServer &icons) {
  ServerItem item;
  const QString name = QStringLiteral("Server %1").arg(i);
  item.country = QStringLiteral("DE");
  item.serverName = name;
  item.serverMsg = QStringLiteral("Message of server %1").arg(i);
  item.profile.id = i;
  item.profile.name = name;
  item.jump2List = i % 3 == 0;
  item.iconLight = icons.url(QStringLiteral("/icons/%1.png").arg(i % kDistinctIcons));
  item.iconDark = item.iconLight;
  return item;
}

bool settled() {
  if (ui::NetworkImageCache::instance().pendingCount() != 0) return false;
  QCoreApplication::sendPostedEvents();
  return !QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
}

// The window of the client's size holding the screen under test.
struct Window {
  QWidget top;
  explicit Window(QWidget *content) {
    auto *layout = new QVBoxLayout(&top);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    top.resize(420, 840);
  }
};

// Makes the screen and waits until it shows its rows.
QWidget *makeScreen(const QString &kind, int rows, const testutils::ScriptedHttpServer &icons) {
  if (kind == QLatin1String("list")) {
    QList<ServerItem> servers;
    servers.reserve(rows);
    for (int i = 0; i < rows; ++i) servers.append(server(i, icons));
    return new ServerListFragment(std::move(servers));
  }
  return new ServerFragment([](QList<ServerItem>) {});
}

bool shows(const QString &kind, QWidget *screen) {
  if (kind == QLatin1String("list")) return !static_cast<ServerListFragment *>(screen)->state()->rebuildPending();
  auto *picker = static_cast<ServerFragment *>(screen);
  return picker->state()->phase == ServerFragment::State::Phase::loaded && !picker->state()->rebuildPending();
}

void cacheGroups(SharedPreferenceUtil *store, int groups, const testutils::ScriptedHttpServer &icons) {
  ServerMap map;
  for (int i = 0; i < groups; ++i)
    map.append(ServerGroup{QStringLiteral("Group %1").arg(i), {server(i, icons), server(i + groups, icons)}});
  store->setServerMap(QString::fromStdString(serverMapToJson(map).dump()));
  testutils::waitUntil([&] { return store->getServerMap().has_value(); }, std::chrono::seconds(60));
}

// One case in this process: prints "build_ms rss_mb scroll_mean_ms
// scroll_max_ms settle_ms".
int runCase(const QString &kind, int rows, int settleLimitMs) {
  testutils::TestPlatform platform;
  testutils::ScriptedHttpServer icons([](const testutils::HttpRequest &request) {
    const QString path = request.path();
    const QString prefix = QStringLiteral("/icons/");
    if (path.startsWith(prefix) && path.endsWith(QLatin1String(".png")))
      return testutils::ScriptedReply::full(200, iconPng(path.mid(prefix.size()).chopped(4).toInt()));
    return testutils::ScriptedReply::full(404, "none");
  });
  SharedPreferenceUtil *store = testutils::initializeStore();
  testutils::waitUntil([&] { return store->isReady(); });

  // Warm-up: one row made, drawn and dropped.
  {
    if (kind != QLatin1String("list")) cacheGroups(store, 1, icons);
    Window warm(makeScreen(kind, 1, icons));
    warm.top.show();
    testutils::waitUntil([&] { return shows(kind, warm.top.findChild<ui::View *>()); });
    testutils::waitUntil(settled, std::chrono::seconds(30));
    warm.top.grab();
  }
  if (kind != QLatin1String("list")) cacheGroups(store, rows, icons);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  testutils::processEventsFor(std::chrono::milliseconds(100));

  const double rssBefore = residentMb();
  QElapsedTimer clock;
  clock.start();
  QWidget *screen = makeScreen(kind, rows, icons);
  Window window(screen);
  window.top.show();
  while (!shows(kind, screen)) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::sendPostedEvents();
  const QPixmap frame = window.top.grab();
  const double buildMs = double(clock.nsecsElapsed()) / 1e6;
  const double rssAdded = residentMb() - rssBefore;
  Q_UNUSED(frame);

  // Scrolling, one row a step, from the middle.
  double scrollSum = 0, scrollMax = 0;
  QAbstractScrollArea *area = screen->findChild<QAbstractScrollArea *>();
  if (area) {
    QScrollBar *bar = area->verticalScrollBar();
    const int step = int(ui::ScreenUtil::h(160));
    bar->setValue(bar->maximum() / 2);
    // Drawn into a picture of the list's size: the list and what shows in
    // it, painted for real whatever the platform exposes.
    QPixmap canvas(area->size());
    area->render(&canvas);
    for (int i = 0; i < kScrollSteps; ++i) {
      QElapsedTimer one;
      one.start();
      bar->setValue(bar->value() + step);
      QCoreApplication::sendPostedEvents();
      area->render(&canvas);
      const double ms = double(one.nsecsElapsed()) / 1e6;
      scrollSum += ms;
      scrollMax = std::max(scrollMax, ms);
    }
    bar->setValue(0);
  }

  QElapsedTimer settle;
  settle.start();
  const bool done = testutils::waitUntil(settled, std::chrono::milliseconds(settleLimitMs));
  window.top.grab();
  const double settleMs = done ? double(settle.nsecsElapsed()) / 1e6 : -1;

  std::printf("%.2f %.2f %.3f %.3f %.1f\n", buildMs, rssAdded, area ? scrollSum / kScrollSteps : -1.0,
              area ? scrollMax : -1.0, settleMs);
  std::fflush(stdout);
  // Icons still arriving finish before the platform goes.
  testutils::waitUntil([] { return ui::NetworkImageCache::instance().pendingCount() == 0; });
  delete screen;
  return 0;
}

struct Figures {
  std::vector<double> build, rss, scrollMean, scrollMax, settle;
};

QString range(std::vector<double> values, int decimals) {
  if (values.empty()) return QStringLiteral("-");
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  if (*lo < 0) return QStringLiteral("n/a");
  return QStringLiteral("%1–%2").arg(*lo, 0, 'f', decimals).arg(*hi, 0, 'f', decimals);
}

double maxOf(const std::vector<double> &values) {
  return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QStringList args = app.arguments();
  int runs = 3;
  int settleLimitMs = 120000;
  QList<int> sizes{10, 1000, 10000};
  for (qsizetype i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == QLatin1String("--runs")) runs = std::max(1, args[i + 1].toInt());
    if (args[i] == QLatin1String("--settle-limit-ms")) settleLimitMs = args[i + 1].toInt();
    if (args[i] == QLatin1String("--sizes")) {
      sizes.clear();
      for (const QString &size : args[i + 1].split(QLatin1Char(','))) sizes << size.toInt();
    }
  }
  if (args.size() >= 4 && args[1] == QLatin1String("--case")) {
    ui::Fonts::load();
    ui::ScreenUtil::init(QSizeF(420, 840));
    return runCase(args[2], args[3].toInt(), settleLimitMs);
  }

  std::printf("%-22s %6s %16s %14s %16s %16s %18s\n", "list", "rows", "build ms", "RSS added MB", "scroll mean ms",
              "scroll max ms", "icons settled ms");
  std::map<std::pair<QString, int>, Figures> all;
  for (const QString &kind : {QStringLiteral("list"), QStringLiteral("picker")}) {
    for (const int rows : sizes) {
      Figures &f = all[{kind, rows}];
      for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--case"), kind, QString::number(rows), QStringLiteral("--settle-limit-ms"),
                     QString::number(settleLimitMs)});
        child.waitForFinished(-1);
        const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
        const QList<QByteArray> v = lines.last().split(' ');
        if (child.exitCode() != 0 || v.size() != 5) {
          std::printf("%s %d: the case failed (exit %d)\n", qPrintable(kind), rows, child.exitCode());
          continue;
        }
        f.build.push_back(v[0].toDouble());
        f.rss.push_back(v[1].toDouble());
        f.scrollMean.push_back(v[2].toDouble());
        f.scrollMax.push_back(v[3].toDouble());
        f.settle.push_back(v[4].toDouble());
      }
      const char *name = kind == QLatin1String("list") ? "server list" : "picker's groups";
      std::printf("%-22s %6d %16s %14s %16s %16s %18s\n", name, rows, qPrintable(range(f.build, 1)),
                  qPrintable(range(f.rss, 1)), qPrintable(range(f.scrollMean, 2)), qPrintable(range(f.scrollMax, 2)),
                  qPrintable(range(f.settle, 0)));
      std::fflush(stdout);
    }
  }
  std::printf("\n");
  if (sizes.contains(10000)) {
    for (const QString &kind : {QStringLiteral("list"), QStringLiteral("picker")}) {
      const Figures &f = all[{kind, 10000}];
      const char *name = kind == QLatin1String("list") ? "server list" : "picker's groups";
      const double build = maxOf(f.build), rss = maxOf(f.rss), scroll = maxOf(f.scrollMax);
      std::printf(
          "%s, 10 000 rows: built in %.1f ms (aim: at most %.0f ms): %s; %.1f MB added (aim: at most %.0f "
          "MB): %s; a scroll step within %.2f ms (aim: within %.0f ms): %s\n",
          name, build, kBuildAimMs, build >= 0 && build <= kBuildAimMs ? "met" : "NOT met", rss, kRssAimMb,
          rss <= kRssAimMb ? "met" : "NOT met", scroll, kFrameMs,
          scroll >= 0 && scroll <= kFrameMs ? "met" : "NOT met");
    }
  }
  return 0;
}
