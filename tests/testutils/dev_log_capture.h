#pragma once

#include <QString>
#include <QStringList>
#include <QtMessageHandler>

namespace testutils {

// Collects the messages of the developer log for the life of the object: by
// default every module's category ("tamsik.http", "tamsik.core", ...), or
// the one named, or every Qt message whatever its category (AllMessages:
// for tests that no secret reaches any log). Other messages go on to the
// handler that was there before. One capture at a time.
class DevLogCapture {
 public:
  struct AllMessages {};

  explicit DevLogCapture(QString category = {});
  explicit DevLogCapture(AllMessages);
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
  bool _all = false;
  QStringList _messages;
  QtMessageHandler _previous = nullptr;
};

}  // namespace testutils
