#pragma once

#include <plugins/platform_side.h>

#include <plugins/url_opener/url_opener_channel.h>

#include <engine/engine.h>
#include <engine/method_channel.h>

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>

namespace plugins {

// Native side of the URL-opener plug-in: hands web and mail links to the
// system's handler (QDesktopServices::openUrl) and keeps each opened link
// with its extra headers. Other schemes (file:, custom handlers) are never
// handed on: the links come from the backend too, and the system's handler
// of a local file or an unknown scheme could run a program.
class UrlOpenerPlugin {
 public:
  struct Opened {
    QUrl url;
    QMap<QString, QString> headers;
  };

  static std::shared_ptr<UrlOpenerPlugin> registerWith(engine::PluginRegistrar *registrar);

  QCoro::Task<QVariant> handle(engine::MethodCall call);

  // A URL this plug-in hands on: valid, absolute, http, https or mailto.
  static bool isLaunchable(const QUrl &url);
  const QList<Opened> &opened() const { return _opened; }

 private:
  QList<Opened> _opened;
};

}  // namespace plugins
