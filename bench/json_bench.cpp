// Parsing a JSON object of 40 000 keys, as the server map, the store and the
// preference file meet it, on the UI event loop: meant to take under 50 ms.
// nlohmann's own ordered JSON (a linear search per key) is timed beside it
// on a quarter of the keys, for comparison: its time grows with the square
// of the count.

#include "bean/json_fields.h"
#include "time_recorder.h"

#include <plugins/preferences/platform/preferences_file.h>

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int kKeys = 40000;
constexpr double kAimMs = 50;

std::string objectText(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"key_" + std::to_string(i * 7919 % 100003) + "_" + std::to_string(i) + "\":\"value " + std::to_string(i) +
            "\"";
  }
  return text + "}";
}

void BM_ParseObject(benchmark::State &state) {
  const std::string text = objectText(int(state.range(0)));
  for (auto _ : state) {
    Json value = Json::parse(text);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ParseObject)->Arg(kKeys)->Unit(benchmark::kMillisecond);

void BM_ParseObjectLinearSearch(benchmark::State &state) {
  const std::string text = objectText(int(state.range(0)));
  for (auto _ : state) {
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ParseObjectLinearSearch)->Arg(kKeys / 4)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadPreferenceFile(benchmark::State &state) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs.json");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) state.SkipWithError("cannot write the file");
  file.write(QByteArray::fromStdString(objectText(int(state.range(0)))));
  file.close();
  for (auto _ : state) {
    const QVariantMap values = plugins::PreferencesFile(path).load();
    if (values.size() != state.range(0)) state.SkipWithError("not every key was read");
  }
}
BENCHMARK(BM_LoadPreferenceFile)->Arg(kKeys)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  TimeRecorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  const auto time = [&](const std::string &name) {
    const auto it = recorder.times.find(name);
    return it == recorder.times.end() ? -1.0 : it->second;
  };
  const double parse = time("BM_ParseObject/" + std::to_string(kKeys));
  std::printf("\n%d-key object: parsed in %.1f ms (aim: under %.0f ms): %s\n", kKeys, parse, kAimMs,
              parse >= 0 && parse < kAimMs ? "met" : "NOT met");
  std::printf("%d-key preference file: loaded in %.1f ms\n", kKeys,
              time("BM_LoadPreferenceFile/" + std::to_string(kKeys)));
  std::printf("nlohmann's ordered JSON, %d keys: %.1f ms\n", kKeys / 4,
              time("BM_ParseObjectLinearSearch/" + std::to_string(kKeys / 4) + "/iterations:1"));
  return 0;
}
