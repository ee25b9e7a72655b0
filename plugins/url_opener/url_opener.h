#pragma once

// App side of the URL-opener plug-in (channel kUrlOpenerChannel, native side
// UrlOpenerPlugin; tests register FakeUrlOpenerPlugin), on the app side of
// engine::Engine::instance():
//
//   UrlOpener::canLaunch(url) -> bool
//   UrlOpener::launch(url, headers) -> bool   the system's handler gets the
//                                             URL; the extra headers (e.g.
//                                             "referrer") go along for an
//                                             in-app view
//
// A missing plug-in fails a task with engine::MissingPluginException.

#include "url_opener_channel.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

namespace plugins {

using UrlHeaders = QMap<QString, QString>;

class UrlOpener {
 public:
  static QCoro::Task<bool> canLaunch(QString url);
  static QCoro::Task<bool> launch(QString url, UrlHeaders headers = {});
};

}  // namespace plugins
