/*
 * Answers the URL opener's two methods on the native side. Both read the "url" argument through
 * urlFrom and check it with isLaunchable. Only launch hands the URL to QDesktopServices, and it
 * records each link the system took, with its headers, in _opened.
 */
#include "url_opener_plugin.h"

#include <QDesktopServices>
#include <QVariantMap>

namespace plugins {

namespace {

// A missing or non-text url fails the call with bad_args; a text that does not parse in strict
// mode gives an invalid QUrl, which isLaunchable then refuses.
QUrl urlFrom(const QVariantMap &args) {
  const QVariant raw = args.value(QString::fromLatin1(kUrlArgument));
  if (raw.typeId() != QMetaType::QString)
    throw engine::PlatformException(QStringLiteral("bad_args"), QStringLiteral("the url is a text"));
  return QUrl(raw.toString(), QUrl::StrictMode);
}

}  // namespace

std::shared_ptr<UrlOpenerPlugin> UrlOpenerPlugin::registerWith(engine::PluginRegistrar *registrar) {
  auto plugin = std::make_shared<UrlOpenerPlugin>();
  engine::MethodChannel channel(QString::fromLatin1(kUrlOpenerChannel), registrar->messenger());
  // The handler holds its own shared pointer, so the plugin lives as long as the handler does.
  channel.setMethodCallHandler([plugin](engine::MethodCall call) { return plugin->handle(std::move(call)); });
  return plugin;
}

bool UrlOpenerPlugin::isLaunchable(const QUrl &url) {
  if (!url.isValid() || url.isRelative()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QCoro::Task<QVariant> UrlOpenerPlugin::handle(engine::MethodCall call) {
  const QVariantMap args = call.arguments.toMap();
  if (call.method == QLatin1String(kCanLaunchMethod)) co_return isLaunchable(urlFrom(args));
  if (call.method == QLatin1String(kLaunchMethod)) {
    const QUrl url = urlFrom(args);
    if (!isLaunchable(url)) co_return false;
    Opened opened{url, {}};
    const QVariantMap headers = args.value(QString::fromLatin1(kHeadersArgument)).toMap();
    // Header values become texts; openUrl gets only the URL, so the headers live only in the
    // record, kept only when the system took the link.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) opened.headers.insert(it.key(), it.value().toString());
    const bool ok = QDesktopServices::openUrl(url);
    if (ok) _opened.append(opened);
    co_return ok;
  }
  throw engine::MissingPluginException(call.method, QString::fromLatin1(kUrlOpenerChannel));
}

}  // namespace plugins
