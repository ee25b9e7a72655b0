// A later start of the process over a test's preference file (found through
// $TAMSIK_DATA_DIR): the store as the root view starts it, with the three
// arguments it would draw, and then one JSON line with what the store finds.
//
// With the one argument --keep-writing it is a process that the test kills
// in the middle of a write instead: it writes a large server configuration
// again and again, each write after the one before, saying "writing" first.

#include "store/shared_preference_util.h"

#include <engine/engine.h>
#include <plugins/preferences/platform/preferences_plugin.h>
#include <plugins/preferences/shared_preferences.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>

namespace {

QCoro::Task<> keepWriting() {
  try {
    plugins::SharedPreferences *preferences = co_await plugins::SharedPreferences::getInstance();
    std::printf("writing\n");
    std::fflush(stdout);
    const QString large(8 * 1024 * 1024, QLatin1Char('x'));
    for (qint64 i = 0;; ++i) {
      const bool stored = co_await preferences->setString(QString::fromLatin1(SharedPreferenceUtil::kServerConfig),
                                                          large + QString::number(i));
      if (!stored) break;
    }
    std::fprintf(stderr, "a write failed\n");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  QCoreApplication::exit(4);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const bool writing = args.size() == 2 && args[1] == QLatin1String("--keep-writing");
  if (args.size() != 4 && !writing) {
    std::fprintf(stderr, "usage: %s IV_MATERIAL KEY_MATERIAL UUID | --keep-writing\n", argv[0]);
    return 2;
  }
  engine::Engine engine;
  engine::Engine::setInstance(&engine);
  const auto preferences = plugins::PreferencesPlugin::registerWith(
      engine.registrarForPlugin(QString::fromLatin1(plugins::kPreferencesPluginKey)));
  if (writing) {
    const QCoro::Task<> task = keepWriting();
    return app.exec();
  }

  SharedPreferenceUtil *store = SharedPreferenceUtil::initialize(args[1], args[2], args[3]);
  QDeadlineTimer deadline(10000);
  while (!store->isReady()) {
    if (deadline.hasExpired()) {
      std::fprintf(stderr, "the preference store's handle did not arrive\n");
      return 3;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  const auto text = [](const std::optional<QString> &v) { return v ? Json(v->toStdString()) : Json(nullptr); };
  const std::optional<LoginInfo> info = store->getLoginInfo();
  Json found = Json::object();
  found["ivk"] = text(store->getIVK());
  found["uuid"] = text(store->getUuid());
  found["loginInfo"] = info ? info->toJson() : Json(nullptr);
  std::printf("%s\n", json::toText(found).toUtf8().constData());
  std::fflush(stdout);

  SharedPreferenceUtil::resetForTesting();
  engine::Engine::setInstance(nullptr);
  return 0;
}
