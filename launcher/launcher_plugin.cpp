/*
 * Registers the launcher's desktop channel handler and serves its one method. registerWith()
 * builds the plug-in around a channel on the registrar's messenger and lets the handler lambda
 * share ownership of it. It keeps the last instance in a function-local static that
 * registeredInstance() returns.
 */
#include "launcher_plugin.h"

#include <cstdio>

namespace launcher {

namespace {
std::shared_ptr<LauncherPlugin> &registered() {
  static std::shared_ptr<LauncherPlugin> instance;
  return instance;
}
}  // namespace

void LauncherPlugin::registerWith(engine::PluginRegistrar *registrar) {
  engine::MethodChannel channel(QString::fromLatin1(kChannelName), registrar->messenger());
  const std::shared_ptr<LauncherPlugin> plugin(new LauncherPlugin(channel));
  channel.setMethodCallHandler([plugin](engine::MethodCall call) { return plugin->handle(std::move(call)); });
  registered() = plugin;
}

std::shared_ptr<LauncherPlugin> LauncherPlugin::registeredInstance() { return registered(); }

QCoro::Task<QVariant> LauncherPlugin::handle(engine::MethodCall call) {
  if (call.method != QLatin1String("logNative"))
    throw engine::MissingPluginException(call.method, QString::fromLatin1(kChannelName));
  const QVariant &argument = call.arguments;
  // Both an invalid variant and an explicit nullptr count as no argument: nothing is printed, and
  // the answer is still true.
  if (argument.isValid() && argument.typeId() != QMetaType::Nullptr) {
    if (argument.typeId() != QMetaType::QString)
      throw engine::PlatformException(QStringLiteral("bad_args"), QStringLiteral("logNative takes a text"));
    const QByteArray line = argument.toString().toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
  }
  co_return true;
}

}  // namespace launcher
