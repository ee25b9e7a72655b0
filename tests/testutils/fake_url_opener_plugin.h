#pragma once

#include <plugins/url_opener/url_opener_channel.h>

#include <engine/engine.h>
#include <engine/method_channel.h>

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>

namespace plugins {

// A stand-in for the native side of the URL opener in tests: opens nothing,
// records every call with its URL and headers, and answers "canLaunch" from
// a script (per URL, else a default) and "launch" with a settable answer.
class FakeUrlOpenerPlugin {
 public:
  struct Call {
    QString method;  // kCanLaunchMethod or kLaunchMethod
    QString url;
    QMap<QString, QString> headers;
  };

  static std::shared_ptr<FakeUrlOpenerPlugin> registerWith(engine::PluginRegistrar *registrar);

  void setCanLaunch(const QString &url, bool answer) { _canLaunch.insert(url, answer); }
  void setCanLaunchByDefault(bool answer) { _canLaunchByDefault = answer; }
  void setLaunchAnswer(bool answer) { _launchAnswer = answer; }

  const QList<Call> &calls() const { return _calls; }
  // The launch calls only.
  QList<Call> launched() const;

  QCoro::Task<QVariant> handle(engine::MethodCall call);

 private:
  QHash<QString, bool> _canLaunch;
  bool _canLaunchByDefault = true;
  bool _launchAnswer = true;
  QList<Call> _calls;
};

}  // namespace plugins
