// Showing a backend notice: the dialog built, laid out and drawn once for a
// notice of 1 KB, 50 000 characters (shown whole), 1 MB and 10 MB of text,
// on the UI event loop, under the offscreen platform with the client's
// fonts. The text is cut before it reaches the dialog (at the scrolled
// content's bound) and its scrolling view lays out only the paragraphs on
// screen, so the time stays within a frame's budget (16 ms) whatever the
// backend sent. The text is one paragraph without a line break, the
// dearest case for the layout.

#include "time_recorder.h"
#include "ui/dialog_host.h"
#include "ui/fonts.h"
#include "ui/shell.h"
#include "utils/locale.h"

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr double kFrameMs = 16;

ui::Shell *shell() {
  static ui::Shell *instance = [] {
    ui::ShellConfig config;
    config.systemLocales = [] { return QList<Locale>{Locale::fromTag("en_US")}; };
    config.home = [](ui::Shell &, QWidget *previous) -> QWidget * { return previous ? previous : new QWidget; };
    auto *s = new ui::Shell(config);
    s->resize(420, 840);
    s->show();
    QCoreApplication::processEvents();
    return s;
  }();
  return instance;
}

void BM_ShowNotice(benchmark::State &state) {
  ui::DialogHost &host = shell()->dialogs();
  const QString sentence = QStringLiteral("Maintenance tonight from 22:00 to 23:00 UTC. ");
  const QString notice = sentence.repeated(int(state.range(0) / sentence.size()) + 1).left(state.range(0));
  for (auto _ : state) {
    ui::DialogSpec spec;
    spec.title = QStringLiteral("Message");
    spec.content = notice;
    spec.scrollableContent = true;
    spec.actions = {host.confirm(QStringLiteral("Ok"))};
    QCoro::Task<std::optional<bool>> shown = host.showDialog(std::move(spec));
    QWidget *card = host.topmostDialog();
    if (!card) state.SkipWithError("no dialog");
    const QPixmap drawn = card->grab();
    benchmark::DoNotOptimize(drawn);
    host.closeTopmost(true);
    QCoreApplication::processEvents();
  }
}
constexpr int kSizes[] = {1 << 10, 50000, 1 << 20, 10 << 20};
BENCHMARK(BM_ShowNotice)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Arg(kSizes[3])->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ui::Fonts::load();
  benchmark::Initialize(&argc, argv);
  TimeRecorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::printf("\n");
  for (const int size : kSizes) {
    const auto it = recorder.times.find("BM_ShowNotice/" + std::to_string(size));
    const double ms = it == recorder.times.end() ? -1.0 : it->second;
    std::printf("notice of %d characters (%s): dialog up and drawn in %.1f ms (aim: under %.0f ms): %s\n", size,
                size <= ui::DialogHost::kMaxScrolledContentChars ? "shown whole" : "cut", ms, kFrameMs,
                ms >= 0 && ms < kFrameMs ? "met" : "NOT met");
  }
  return 0;
}
