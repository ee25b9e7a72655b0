#pragma once

#include <QString>
#include <QStringList>
#include <QtMessageHandler>

namespace testutils {

// Collects the messages of the developer log for the life of the object: by
// default every module's category ("tamsik.http", "tamsik.core", ...), or
// the one named. Other messages go on to the handler that was there before.
// One capture at a time.
class DevLogCapture {
 public:
  explicit DevLogCapture(QString category = {});
  ~DevLogCapture();
  DevLogCapture(const DevLogCapture &) = delete;
  DevLogCapture &operator=(const DevLogCapture &) = delete;

  const QStringList &messages() const { return _messages; }
  // Whether some message contains `text`.
  bool contains(const QString &text) const;
  void clear() { _messages.clear(); }

 private:
  static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

  QString _category;
  QStringList _messages;
  QtMessageHandler _previous = nullptr;
};

}  // namespace testutils
