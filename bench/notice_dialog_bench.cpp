// Showing a backend notice: the dialog built, laid out and drawn once for a
// notice of 1 KB, 50 000 characters (shown whole), 1 MB and 10 MB of text,
// on the UI event loop, under the offscreen platform with the client's
// fonts. The text is cut before it reaches the dialog (at the scrolled
// content's bound) and its scrolling view lays out only the paragraphs on
// screen, so the time stays within a frame's budget (16 ms) whatever the
// backend sent. The text is one paragraph without a line break, the
// dearest case for the layout.
//
// Measured here (Release build, offscreen, load average 15-30 from other
// work): 50 000 characters up and drawn in 3.0-3.5 ms, a scroll step down
// them 0.5-0.7 ms; 1 KB 2.7-5.1 ms, 1 MB and 10 MB (cut) 3.1-6.1 ms. The
// same 50 000 characters in a word-wrapped label in a scrolling area took
// 295-526 ms.

#include "time_recorder.h"
#include "ui/dialog_host.h"
#include "ui/fonts.h"
#include "ui/shell.h"
#include "utils/locale.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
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
    // The closed dialog's widgets go now, not piled up over the runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
constexpr int kSizes[] = {1 << 10, 50000, 1 << 20, 10 << 20};
BENCHMARK(BM_ShowNotice)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Arg(kSizes[3])->Unit(benchmark::kMillisecond);

// One wheel step (three lines) down a notice of 50 000 characters and the
// card drawn again, walking down the whole text (paragraphs are laid out as
// they come into view) and starting over at its end.
void BM_ScrollNotice(benchmark::State &state) {
  ui::DialogHost &host = shell()->dialogs();
  const QString sentence = QStringLiteral("Maintenance tonight from 22:00 to 23:00 UTC. ");
  ui::DialogSpec spec;
  spec.title = QStringLiteral("Message");
  spec.content = sentence.repeated(50000 / sentence.size() + 1).left(50000);
  spec.scrollableContent = true;
  spec.actions = {host.confirm(QStringLiteral("Ok"))};
  QCoro::Task<std::optional<bool>> shown = host.showDialog(std::move(spec));
  QWidget *card = host.topmostDialog();
  auto *view = card ? card->findChild<QAbstractScrollArea *>(QStringLiteral("dialogContent")) : nullptr;
  if (!view) {
    state.SkipWithError("no scrolling content");
    return;
  }
  QScrollBar *bar = view->verticalScrollBar();
  card->grab();
  for (auto _ : state) {
    bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + 3);
    const QPixmap drawn = card->grab();
    benchmark::DoNotOptimize(drawn);
  }
  host.closeTopmost(true);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_ScrollNotice)->Unit(benchmark::kMillisecond);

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
  const auto scroll = recorder.times.find("BM_ScrollNotice");
  const double stepMs = scroll == recorder.times.end() ? -1.0 : scroll->second;
  std::printf("notice of 50000 characters: a scroll step drawn in %.1f ms (aim: under %.0f ms): %s\n", stepMs, kFrameMs,
              stepMs >= 0 && stepMs < kFrameMs ? "met" : "NOT met");
  return 0;
}
