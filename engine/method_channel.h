#pragma once

#include "binary_messenger.h"
#include "errors.h"
#include "standard_codec.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>

namespace engine {

// A named method channel with the standard method codec.
//
// invokeMethod() yields the success value; an error envelope throws
// PlatformException, the not-implemented reply MissingPluginException, and an
// argument the codec cannot represent CodecError (nothing is sent then).
//
// A handler is a coroutine returning the success value. Throwing
// PlatformException answers with an error envelope, MissingPluginException
// with not-implemented; any other failure becomes an error envelope with code
// "error" and the failure's text.
class MethodChannel {
 public:
  using Handler = std::function<QCoro::Task<QVariant>(MethodCall call)>;

  // Without a messenger the channel is on the app side of Engine::instance().
  explicit MethodChannel(QString name, BinaryMessenger *messenger = nullptr);

  const QString &name() const { return _name; }

  // Parameters are taken by value: they must outlive the suspension.
  QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;
  // Sends the call without a reply handler: nobody waits for the answer, and
  // the other side's reply is dropped. CodecError as for invokeMethod().
  void invokeMethodWithoutReply(const QString &method, const QVariant &arguments = {}) const;
  void setMethodCallHandler(Handler handler) const;

 private:
  BinaryMessenger *messenger() const;

  QString _name;
  BinaryMessenger *_messenger;
};

}  // namespace engine
