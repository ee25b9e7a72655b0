/*
 * Sends the URL opener's calls from the app side over a channel made anew for each call, and turns
 * each answer into a bool, so an empty answer reads as false.
 */
#include "url_opener.h"

#include <engine/method_channel.h>

#include <QVariantMap>

namespace plugins {

namespace {
engine::MethodChannel urlOpenerChannel() { return engine::MethodChannel(QString::fromLatin1(kUrlOpenerChannel)); }
}  // namespace

QCoro::Task<bool> UrlOpener::canLaunch(QString url) {
  const QVariantMap arguments{{QString::fromLatin1(kUrlArgument), url}};
  const QVariant answer = co_await urlOpenerChannel().invokeMethod(QString::fromLatin1(kCanLaunchMethod), arguments);
  co_return answer.toBool();
}

QCoro::Task<bool> UrlOpener::launch(QString url, UrlHeaders headers) {
  QVariantMap wireHeaders;
  // The headers go over the wire as a variant map of texts.
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) wireHeaders.insert(it.key(), it.value());
  const QVariantMap arguments{{QString::fromLatin1(kUrlArgument), url},
                              {QString::fromLatin1(kHeadersArgument), wireHeaders}};
  const QVariant answer = co_await urlOpenerChannel().invokeMethod(QString::fromLatin1(kLaunchMethod), arguments);
  co_return answer.toBool();
}

}  // namespace plugins
