/*
 * Answers URL opener calls on its channel from values the test sets, and keeps a log of the calls
 * it handles.
 */
#include "fake_url_opener_plugin.h"

#include <QVariantMap>

namespace plugins {

std::shared_ptr<FakeUrlOpenerPlugin> FakeUrlOpenerPlugin::registerWith(engine::PluginRegistrar *registrar) {
  auto plugin = std::make_shared<FakeUrlOpenerPlugin>();
  engine::MethodChannel channel(QString::fromLatin1(kUrlOpenerChannel), registrar->messenger());
  channel.setMethodCallHandler([plugin](engine::MethodCall call) { return plugin->handle(std::move(call)); });
  return plugin;
}

QList<FakeUrlOpenerPlugin::Call> FakeUrlOpenerPlugin::launched() const {
  QList<Call> result;
  // Filters the log by method name, keeping the calls in order.
  for (const Call &call : _calls)
    if (call.method == QLatin1String(kLaunchMethod)) result.append(call);
  return result;
}

QCoro::Task<QVariant> FakeUrlOpenerPlugin::handle(engine::MethodCall call) {
  const QVariantMap args = call.arguments.toMap();
  // Header values are turned into strings. Only the two known methods are recorded, so an unknown
  // method throws without leaving an entry.
  Call recorded{call.method, args.value(QString::fromLatin1(kUrlArgument)).toString(), {}};
  const QVariantMap headers = args.value(QString::fromLatin1(kHeadersArgument)).toMap();
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) recorded.headers.insert(it.key(), it.value().toString());
  if (call.method == QLatin1String(kCanLaunchMethod)) {
    _calls.append(recorded);
    co_return _canLaunch.value(recorded.url, _canLaunchByDefault);
  }
  if (call.method == QLatin1String(kLaunchMethod)) {
    _calls.append(recorded);
    co_return _launchAnswer;
  }
  throw engine::MissingPluginException(call.method, QString::fromLatin1(kUrlOpenerChannel));
}

}  // namespace plugins
