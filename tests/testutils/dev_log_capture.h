#pragma once

#include "app/logger/logger.h"

#include <QString>
#include <QStringList>
#include <QtMessageHandler>

namespace testutils {

// Collects the messages of the developer log for the life of the object: by
// default every module's category ("tamsik.http", "tamsik.core", ...), or
// the one named, or every Qt message whatever its category (AllMessages:
// for tests that no secret reaches any log). Other messages go on to the
// handler that was there before. One capture at a time.
//
// The developer log is compiled out of release builds: there a capture stays
// empty whatever the code writes. Tests that expect entries say so through
// devLogEntries() and logged(), which hold in both build types.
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
  // Whether `text` was written as far as this build can tell: in a debug
  // build, whether some message contains it; in a release build, whether the
  // capture is empty.
  bool logged(const QString &text) const { return isDebugBuild() ? contains(text) : _messages.isEmpty(); }
  void clear() { _messages.clear(); }

 private:
  static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

  QString _category;
  bool _all = false;
  QStringList _messages;
  QtMessageHandler _previous = nullptr;
};

// The number of entries a capture holds where a debug build writes
// `debugEntries`: as many in a debug build, none in a release build.
inline qsizetype devLogEntries(qsizetype debugEntries) { return isDebugBuild() ? debugEntries : 0; }

}  // namespace testutils
