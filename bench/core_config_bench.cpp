// The core configuration step of the connect road for a large base
// configuration (100 000 rules, about 4 MB) and a profile with 500 proxies:
// reading both, merging them (which writes the text) and saving the file.
// The road runs it on a worker thread right before it starts the core, which
// it then gives 1.5 s; the merge and the file are meant to take at most
// 150 ms of a Release build. Also: the peak resident memory of one whole
// step, a base of 40 000 top-level keys, how long hostile texts (a
// merge-key bomb, a chain of anchors, many aliases) take to fail or finish,
// and the peak memory of reading large texts: flow lists of 48 MB and 8 MB
// and a profile of 200 000 proxies (all refused), and the base
// configuration's request for a good base of 100 000 rules (about 4 MB)
// against the local backend.
//
//   build/bin/core_config_bench [--benchmark_filter=REGEX]

#include "connect_stage.h"
#include "http/http_helper.h"
#include "utils/clash_utils.h"
#include "utils/core_config.h"
#include "utils/memory_release.h"
#include "time_recorder.h"

#include <testutils/testutils.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kRules = 100000;
constexpr int kProxies = 500;
constexpr double kAimMs = 150;
constexpr double kStartWaitMs = 1500;

QString baseText() {
  QString text = QStringLiteral(
      "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\nipv6: false\n"
      "external-controller: 127.0.0.1:9090\nsecret: \"\"\n"
      "dns:\n  enable: true\n  listen: 127.0.0.1:1053\n  enhanced-mode: fake-ip\n"
      "  nameserver:\n    - 1.1.1.1\n    - 8.8.8.8\n  fallback-filter:\n    geoip: true\n    ipcidr: [240.0.0.0/4]\n"
      "rules:\n");
  for (int i = 0; i < kRules; ++i) {
    switch (i % 4) {
      case 0:
        text += QStringLiteral("  - DOMAIN-SUFFIX,site%1.example,DIRECT\n").arg(i);
        break;
      case 1:
        text += QStringLiteral("  - DOMAIN-KEYWORD,word%1,DIRECT\n").arg(i);
        break;
      case 2:
        text += QStringLiteral("  - IP-CIDR,10.%1.%2.0/24,DIRECT,no-resolve\n").arg((i / 256) % 256).arg(i % 256);
        break;
      default:
        text += QStringLiteral("  - DOMAIN,host%1.example.net,REJECT\n").arg(i);
    }
  }
  return text;
}

QString profileText() {
  QString text = QStringLiteral("proxies:\n");
  QString members;
  for (int i = 0; i < kProxies; ++i) {
    text += QStringLiteral(
                "  - name: \"node %1\"\n    type: ss\n    server: 192.0.2.%2\n    port: %3\n"
                "    cipher: aes-128-gcm\n    password: \"p%1-secret\"\n    udp: true\n")
                .arg(i)
                .arg(i % 250 + 1)
                .arg(10000 + i);
    members += QStringLiteral("      - \"node %1\"\n").arg(i);
  }
  text += QStringLiteral("proxy-groups:\n  - name: Proxy\n    type: select\n    proxies:\n      - Auto\n") + members;
  text += QStringLiteral(
              "  - name: Auto\n    type: url-test\n    url: http://www.gstatic.com/generate_204\n"
              "    interval: 300\n    proxies:\n") +
          members;
  text += QStringLiteral("rules:\n  - GEOIP,CN,DIRECT\n  - MATCH,Proxy\n");
  return text;
}

struct Inputs {
  QString base = baseText();
  QString profile = profileText();
  std::optional<YamlMapping> baseMapping = YamlMapping::fromText(base, QStringLiteral("the base configuration"));
  std::optional<YamlMapping> profileMapping = YamlMapping::fromText(profile, QStringLiteral("the profile"));
};

const Inputs &inputs() {
  static const Inputs in;
  return in;
}

// A core home of our own, as the install step leaves it.
class CoreHome {
 public:
  CoreHome() : _tmp("TMPDIR", _dir.path()) {
    QDir().mkdir(ClashUtils::clashHome(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QString configPath() const { return ClashUtils::clashHome() + QLatin1Char('/') + ClashUtils::kConfigName; }

 private:
  QTemporaryDir _dir;
  testutils::ScopedEnv _tmp;
};

void mergeAndSave(const std::optional<YamlMapping> &base, const std::optional<YamlMapping> &profile) {
  const MergedCoreConfig merged = mergeCoreConfig(*base, profile, QStringLiteral("S3cretS3cret"));
  const bool saved = testutils::wait(ClashUtils::saveClashConfig(merged.yamlText()));
  if (!saved) throw std::runtime_error("the configuration was not saved");
}

void BM_ReadBaseAndProfile(benchmark::State &state) {
  const Inputs &in = inputs();
  for (auto _ : state) {
    benchmark::DoNotOptimize(YamlMapping::fromText(in.base, QStringLiteral("the base configuration")));
    benchmark::DoNotOptimize(YamlMapping::fromText(in.profile, QStringLiteral("the profile")));
  }
}
BENCHMARK(BM_ReadBaseAndProfile)->Unit(benchmark::kMillisecond);

// The merge, text included, on documents read once.
void BM_MergeOnly(benchmark::State &state) {
  const Inputs &in = inputs();
  for (auto _ : state)
    benchmark::DoNotOptimize(mergeCoreConfig(*in.baseMapping, in.profileMapping, QStringLiteral("S3cretS3cret")));
}
BENCHMARK(BM_MergeOnly)->Unit(benchmark::kMillisecond);

// As the road runs it: on documents read just before (libfyaml caches what
// it learns about a scalar when it first writes it, so merging the same
// documents again would be quicker than any connect).
void BM_MergeAndSave(benchmark::State &state) {
  const Inputs &in = inputs();
  CoreHome home;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<YamlMapping> base = YamlMapping::fromText(in.base, QStringLiteral("the base configuration"));
    std::optional<YamlMapping> profile = YamlMapping::fromText(in.profile, QStringLiteral("the profile"));
    state.ResumeTiming();
    mergeAndSave(base, profile);
    state.PauseTiming();
    base.reset();
    profile.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MergeAndSave)->Unit(benchmark::kMillisecond);

void BM_WholeStep(benchmark::State &state) {
  const Inputs &in = inputs();
  CoreHome home;
  for (auto _ : state) {
    const std::optional<YamlMapping> base = YamlMapping::fromText(in.base, QStringLiteral("the base configuration"));
    const std::optional<YamlMapping> profile = YamlMapping::fromText(in.profile, QStringLiteral("the profile"));
    const MergedCoreConfig merged = mergeCoreConfig(*base, profile, QStringLiteral("S3cretS3cret"));
    if (!testutils::wait(ClashUtils::saveClashConfig(merged.yamlText()))) state.SkipWithError("not saved");
  }
}
BENCHMARK(BM_WholeStep)->Unit(benchmark::kMillisecond);

// A base of 40 000 top-level keys: read, merged and written.
QByteArray manyKeys() {
  QByteArray text;
  for (int i = 0; i < 40000; ++i) text += "key-" + QByteArray::number(i) + ": value " + QByteArray::number(i) + "\n";
  return text + "rules:\n  - MATCH,DIRECT\n";
}

void BM_Merge40000Keys(benchmark::State &state) {
  const QByteArray base = manyKeys();
  const QByteArray profile = inputs().profile.toUtf8();
  for (auto _ : state) {
    const std::optional<YamlMapping> b = YamlMapping::fromText(base, QStringLiteral("the base configuration"));
    const std::optional<YamlMapping> p = YamlMapping::fromText(profile, QStringLiteral("the profile"));
    benchmark::DoNotOptimize(mergeCoreConfig(*b, p, QStringLiteral("S3cretS3cret")).yamlText().size());
  }
}
BENCHMARK(BM_Merge40000Keys)->Unit(benchmark::kMillisecond);

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMb(const char *field) { return double(testutils::statusKiB(field)) / 1024.0; }

// Sets the high-water mark back to the present resident memory.
void resetPeak() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

struct Peak {
  double before;  // resident just before the step, MB
  double above;   // the step's peak above that, MB
};

// The peak resident memory of `step` above what the process held just
// before it (freed pages given back first, so that earlier steps do not
// hide this one's).
Peak peakOf(const std::function<void()> &step) {
  memory::releaseUnused();
  resetPeak();
  const double before = statusMb("VmRSS");
  step();
  return {before, statusMb("VmHWM") - before};
}

// The peak resident memory of one whole step, above what the process held
// before it with both texts (handed over as the road hands them). Run first,
// before the benchmarks have grown the heap.
void printPeakOfOneStep() {
  CoreHome home;
  QString base = baseText();
  QString profile = profileText();
  const Peak peak = peakOf([&] {
    const std::optional<YamlMapping> b =
        YamlMapping::fromText(std::move(base), QStringLiteral("the base configuration"));
    const std::optional<YamlMapping> p = YamlMapping::fromText(std::move(profile), QStringLiteral("the profile"));
    mergeAndSave(b, p);
  });
  std::printf("peak resident memory of one step: %6.1f MB above the %.1f MB before it\n", peak.above, peak.before);
}

// "x: [a,a,...,a]" of about `bytes` bytes.
QByteArray flowList(qsizetype bytes) {
  QByteArray text = "x: [";
  text += QByteArray("a,").repeated((bytes - 7) / 2);
  return text + "a]\n";
}

// Large texts as the road hands them to the reader (the base configuration
// as the reply's bytes, the profile as a text), with the text itself in
// hand before; and the base configuration's request against the local
// backend, alone and with the reading of its text.
void printPeaksOfLargeTexts() {
  std::printf("\npeak resident memory of reading large texts (above what the process held with the text):\n");
  auto show = [](const char *name, double textMb, const Peak &peak, const QString &outcome) {
    std::printf("  %-34s %5.1f MB of text: peak %7.1f MB above %6.1f MB (%5.2f x the text), %s\n", name, textMb,
                peak.above, peak.before, peak.above / textMb, qPrintable(outcome));
  };
  auto read = [](auto text, const char *what) {
    try {
      const std::optional<YamlMapping> m = YamlMapping::fromText(std::move(text), QString::fromLatin1(what));
      return QStringLiteral("read");
    } catch (const std::exception &e) {
      return QStringLiteral("refused: ") + QString::fromUtf8(e.what());
    }
  };
  for (const auto &[name, bytes] :
       {std::pair{"flow list of 48 MB", qsizetype(48) << 20}, std::pair{"flow list of 8 MB", qsizetype(8) << 20}}) {
    QByteArray text = flowList(bytes);
    const double mb = double(text.size()) / 1e6;
    QString outcome;
    const Peak peak = peakOf([&] { outcome = read(std::move(text), "the base configuration"); });
    show(name, mb, peak, outcome);
  }
  {
    QString profile = QString::fromUtf8(bench_configs::largeProfile(200000));
    const double mb = double(profile.size()) / 1e6;  // ASCII: one byte a character
    QString outcome;
    const Peak peak = peakOf([&] { outcome = read(std::move(profile), "the profile"); });
    show("profile of 200 000 proxies", mb, peak, outcome);
  }

  bench_configs::ConnectStage stage(testutils::CoreSandbox::defaultAssetsDir());
  if (!stage.ready) {
    std::printf("  (the store did not come up: no request figures)\n");
    return;
  }
  const QByteArray good = bench_configs::largeBase(kRules);
  stage.backend.writeFixture(QStringLiteral("base_config.yaml"), good);
  const double mb = double(good.size()) / 1e6;
  // Once before measuring: what the first request sets up (the connection,
  // the client's headers) is no part of what a reply costs.
  testutils::wait(HttpHelper().getBaseConfig(), std::chrono::seconds(60));
  QString outcome;
  const Peak request = peakOf([&] {
    const QByteArray text = testutils::wait(HttpHelper().getBaseConfig(), std::chrono::seconds(60));
    outcome = text == good ? QStringLiteral("as served") : QStringLiteral("NOT AS SERVED");
  });
  show("good base, the request alone", mb, request, outcome);
  const Peak withReading = peakOf([&] {
    QByteArray text = testutils::wait(HttpHelper().getBaseConfig(), std::chrono::seconds(60));
    outcome = read(std::move(text), "the base configuration");
  });
  show("good base, request and reading", mb, withReading, outcome);
}

// Hostile texts as the road takes them: read, merged, written; how long each
// takes to fail or finish.
void printHostileTexts() {
  QByteArray bomb = "m0: &m0 {a: 1, b: 2}\n";
  for (int i = 1; i <= 8; ++i) {
    bomb += "m" + QByteArray::number(i) + ": &m" + QByteArray::number(i) + " {<<: [";
    for (int j = 0; j < 10; ++j) bomb += (j ? ", *m" : "*m") + QByteArray::number(i - 1);
    bomb += "]}\n";
  }
  QByteArray chain = "a0: &a0 [x]\n";
  for (int i = 1; i < 10000; ++i)
    chain += "a" + QByteArray::number(i) + ": &a" + QByteArray::number(i) + " [*a" + QByteArray::number(i - 1) + "]\n";
  QByteArray aliases = "x: &x {name: a, type: ss}\nlist:\n";
  for (int i = 0; i < 30000; ++i) aliases += "  - *x\n";
  // Each of 580 anchors merges all the ones before it.
  QByteArray fanIn = "a0: &a0 {k0: 0}\n";
  for (int i = 1; i < 580; ++i) {
    fanIn += "a" + QByteArray::number(i) + ": &a" + QByteArray::number(i) + " {<<: [";
    for (int j = 0; j < i; ++j) fanIn += (j ? ", *a" : "*a") + QByteArray::number(j);
    fanIn += "], k" + QByteArray::number(i) + ": 0}\n";
  }
  const std::pair<const char *, QByteArray> texts[] = {
      {"merge-key bomb (8 levels of 10)", bomb},
      {"chain of 10 000 anchors", chain},
      {"30 000 aliases", aliases},
      {"merge fan-in (580 anchors, 1.1 MB)", fanIn},
  };
  for (const auto &[name, text] : texts) {
    QElapsedTimer clock;
    clock.start();
    QString outcome = QStringLiteral("finished");
    try {
      const std::optional<YamlMapping> b = YamlMapping::fromText(text, QStringLiteral("the base configuration"));
      benchmark::DoNotOptimize(mergeCoreConfig(*b, std::nullopt, QStringLiteral("S3cretS3cret")).yamlText().size());
    } catch (const std::exception &e) {
      outcome = QStringLiteral("failed: ") + QString::fromUtf8(e.what());
    }
    std::printf("%-36s %7.1f ms, %s\n", name, double(clock.nsecsElapsed()) / 1e6, qPrintable(outcome));
  }
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // As the client sets it up at its start.
  memory::setUpAllocator();
  benchmark::Initialize(&argc, argv);
  printPeakOfOneStep();
  printPeaksOfLargeTexts();
  TimeRecorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();

  const auto time = [&](const char *name) {
    const auto it = recorder.times.find(name);
    return it == recorder.times.end() ? -1.0 : it->second;
  };
  std::printf(
      "\n%d rules, %d proxies, %.1f MB of configuration\n", kRules, kProxies,
      double(mergeCoreConfig(*inputs().baseMapping, inputs().profileMapping, QString()).yamlText().size()) / 1e6);
  std::printf("mergeCoreConfig and the file: %6.1f ms (aim: at most %.0f ms)\n", time("BM_MergeAndSave"), kAimMs);
  std::printf("with reading both texts:      %6.1f ms, next to the %.0f ms the road waits after the start\n",
              time("BM_WholeStep"), kStartWaitMs);
  std::printf("40 000 top-level keys read, merged and written: %6.1f ms\n", time("BM_Merge40000Keys"));
  printHostileTexts();
  return 0;
}
