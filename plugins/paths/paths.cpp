/*
 * Asks the native paths plug-in over kPathsChannel for a folder; each public method sends one
 * method name and waits for the text answer.
 */
#include "paths.h"

#include <engine/method_channel.h>

namespace plugins {

namespace {

QCoro::Task<QString> askPaths(const char *method) {
  const engine::MethodChannel channel(QString::fromLatin1(kPathsChannel));
  const QVariant answer = co_await channel.invokeMethod(QString::fromLatin1(method));
  // An answer that cannot convert to text becomes an empty string.
  co_return answer.toString();
}

}  // namespace

QCoro::Task<QString> Paths::getTemporaryDirectory() { return askPaths(kTemporaryDirectoryMethod); }
QCoro::Task<QString> Paths::getApplicationSupportDirectory() { return askPaths(kApplicationSupportDirectoryMethod); }

}  // namespace plugins
