/*
 * Builds the texts that what() returns for the engine's exception types: a platform error shows
 * its code and, when present, its message, and a missing plug-in names the method and the channel.
 */
#include "errors.h"

namespace engine {

namespace {
std::string describePlatformError(const QString &code, const QString &message) {
  // For code "denied" and an empty message the text is "PlatformException(denied)"; with the
  // message "no access" it is "PlatformException(denied, no access)".
  QString text = QStringLiteral("PlatformException(%1").arg(code);
  if (!message.isEmpty()) text += QStringLiteral(", ") + message;
  text += QLatin1Char(')');
  return text.toStdString();
}
}  // namespace

PlatformException::PlatformException(QString code, QString message, QVariant details)
    : std::runtime_error(describePlatformError(code, message)),
      _code(std::move(code)),
      _message(std::move(message)),
      _details(std::move(details)) {}

MissingPluginException::MissingPluginException(const QString &method, const QString &channel)
    : std::runtime_error(QStringLiteral("MissingPluginException(No implementation found for method %1 on channel %2)")
                             .arg(method, channel)
                             .toStdString()) {}

MissingPluginException::MissingPluginException(const QString &what)
    : std::runtime_error(QStringLiteral("MissingPluginException(%1)").arg(what).toStdString()) {}

CodecError::CodecError(const QString &what) : std::runtime_error(what.toStdString()) {}

}  // namespace engine
