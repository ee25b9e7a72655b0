// A later start of the process over a test's preference file (found through
// $TAMSIK_DATA_DIR): the store as the root view starts it, with the three
// arguments it would draw, and then one JSON line with what the store finds.

#include "store/shared_preference_util.h"

#include <engine/engine.h>
#include <plugins/preferences/platform/preferences_plugin.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: %s IV_MATERIAL KEY_MATERIAL UUID\n", argv[0]);
    return 2;
  }
  engine::Engine engine;
  engine::Engine::setInstance(&engine);
  const auto preferences = plugins::PreferencesPlugin::registerWith(
      engine.registrarForPlugin(QString::fromLatin1(plugins::kPreferencesPluginKey)));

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
