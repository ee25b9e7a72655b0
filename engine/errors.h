#pragma once

#include <QString>
#include <QVariant>

#include <stdexcept>

namespace engine {

// The failure a method call yields when the other side answered with an error
// envelope (or a handler threw one to produce it).
class PlatformException : public std::runtime_error {
 public:
  PlatformException(QString code, QString message = {}, QVariant details = {});

  const QString &code() const { return _code; }
  const QString &message() const { return _message; }
  const QVariant &details() const { return _details; }

 private:
  QString _code;
  QString _message;
  QVariant _details;
};

// No handler for the method: the not-implemented reply. A handler throws it to
// give that reply on purpose.
class MissingPluginException : public std::runtime_error {
 public:
  MissingPluginException(const QString &method, const QString &channel);
  explicit MissingPluginException(const QString &what);
};

// A value that the standard codec cannot represent, or bytes that it cannot
// read back.
class CodecError : public std::runtime_error {
 public:
  explicit CodecError(const QString &what);
};

}  // namespace engine
