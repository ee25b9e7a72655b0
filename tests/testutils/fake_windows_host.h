#pragma once

#include <engine/method_channel.h>

#include <QHash>
#include <QPromise>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace engine {
class Engine;
}

namespace testutils {

// The Windows host program's side of the desktop channel, for driving the
// Windows road here. It answers "runCommand" (a map whose "output" holds the
// scripted text of that command as GBK bytes; unscripted commands print
// nothing), "startClashProcess" (a map) and "nativeSetProxyOff" (0), records
// every call in order, and can be told to answer a method or a command
// otherwise. Other methods are not implemented, as on the real host.
class FakeWindowsHost {
 public:
  static constexpr char kChannel[] = "com.quellory.drelvin.desktop/native_plugin";

  struct Call {
    QString method;
    QVariant argument;
  };

  enum class Answer {
    Normal,          // the usual reply above
    Null,            // an empty success value
    Error,           // an error reply (code "error", message "failed")
    NotImplemented,  // the not-implemented reply
  };

  explicit FakeWindowsHost(engine::Engine &engine);
  ~FakeWindowsHost();
  FakeWindowsHost(const FakeWindowsHost &) = delete;
  FakeWindowsHost &operator=(const FakeWindowsHost &) = delete;

  const QList<Call> &calls() const { return _calls; }
  QStringList methods() const;
  // The texts of the "runCommand" calls, in order.
  QStringList commands() const;
  void clearCalls() { _calls.clear(); }

  // What `command` prints (sent as GBK bytes).
  void setOutput(const QString &command, const QString &text);
  // The same with raw bytes.
  void setOutputBytes(const QString &command, const QByteArray &bytes);
  void setAnswer(const QString &method, Answer answer);
  void setCommandAnswer(const QString &command, Answer answer);

  // Keeps back the answer to every "runCommand" of `command` (each call is
  // recorded at once) until release().
  void holdCommand(const QString &command);
  void release();
  // How many calls wait for release() now.
  int held() const { return _held; }

  // Calls `method` on the app's side of the channel, as the host does
  // ("appTerminate").
  QCoro::Task<QVariant> callApp(QString method) const;

  static QByteArray toGbk(const QString &text);

 private:
  QCoro::Task<QVariant> handle(engine::MethodCall call);

  engine::MethodChannel _channel;
  QList<Call> _calls;
  QHash<QString, QByteArray> _outputs;
  QHash<QString, Answer> _methodAnswers;
  QHash<QString, Answer> _commandAnswers;
  QString _heldCommand;
  std::shared_ptr<QPromise<void>> _gate;
  int _held = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace testutils
