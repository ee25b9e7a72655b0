// The backend client's costs: building one HttpHelper (20005 base URLs, the
// default headers, its HTTP client) and one sign-in round trip against the
// local backend (header refresh, cipher, request, decipher, reading).

#include "http/http_helper.h"
#include "store/shared_preference_util.h"
#include "utils/platform.h"

#include <testutils/fake_device_info_plugin.h>
#include <testutils/backend_server.h>
#include <testutils/testutils.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// On its own this one mostly measures glibc giving the freed list back to the
// system and faulting it in again each round (run with
// MALLOC_TRIM_THRESHOLD_=100000000 to see the building alone).
void BM_BuiltInBaseUrls(benchmark::State &state) {
  const QDate today = QDate::currentDate();
  for (auto _ : state) benchmark::DoNotOptimize(HttpHelper::builtInBaseUrlsFor(today));
}
BENCHMARK(BM_BuiltInBaseUrls)->Unit(benchmark::kMicrosecond);

void BM_ConstructHttpHelper(benchmark::State &state) {
  for (auto _ : state) {
    HttpHelper helper;
    benchmark::DoNotOptimize(helper.builtInBaseUrls().size());
  }
}
BENCHMARK(BM_ConstructHttpHelper)->Unit(benchmark::kMicrosecond);

void BM_SignInRoundTrip(benchmark::State &state) {
  testutils::TestPlatform platform;
  Platform::setOverride(TargetPlatform::macOS);
  plugins::FakeDeviceInfoPlugin::registerWith(
      platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kDeviceInfoPluginKey)));
  SharedPreferenceUtil::resetForTesting();
  SharedPreferenceUtil *store =
      SharedPreferenceUtil::initialize(QStringLiteral("Ab3dEf6hIj9lMn0p"), QStringLiteral("Qr5tUv8xYz1BcDeF"),
                                       QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427"));
  testutils::waitUntil([store] { return store->isReady(); });
  testutils::BackendServer backend;
  for (auto _ : state) {
    ErrorTextBuffer errorText;
    const AccountResult result = testutils::wait(HttpHelper().loginByEmail(
        backend.baseUrl(), QStringLiteral("demo@tamsik.example"), QStringLiteral("demo-pass-1"), errorText));
    if (result.code != QLatin1String("ok")) state.SkipWithError("sign-in failed");
  }
  SharedPreferenceUtil::resetForTesting();
  Platform::setOverride(std::nullopt);
}
BENCHMARK(BM_SignInRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
