/*
 * Helpers the screens share. They read the stored backend configuration, fall back to the built-in
 * support address, assemble an OK/Cancel dialog spec, and build account and mail links with each
 * query value percent-encoded.
 */
#include "screen_support.h"

#include "bean/json_fields.h"
#include "http/request_signing.h"
#include "logger/dev_log.h"
#include "store/shared_preference_util.h"

#include <tamsik/build_settings.h>

#include <QUrl>

S messagesOf(const QObject *context) { return S::maybeOf(context).value_or(S()); }

std::optional<ServerConfig> storedServerConfig() {
  std::optional<QString> text;
  try {
    text = SharedPreferenceUtil::getInstance()->getServerConfig();
  } catch (...) {
    // Without a store handle yet there is no stored configuration either.
    return std::nullopt;
  }
  if (!text || text->isEmpty()) return std::nullopt;
  try {
    // Any std::exception from parsing or from fromJson is logged with its stack and reads as no
    // configuration.
    return ServerConfig::fromJson(json::parse(*text));
  } catch (const std::exception &e) {
    devLogWithStack(lcUi(), errorText(e));
    return std::nullopt;
  }
}

QString supportAddress() {
  const std::optional<ServerConfig> config = storedServerConfig();
  // A stored configuration without a support address also falls back to the built-in one.
  if (config && config->supportEmail) return *config->supportEmail;
  return tamsik::settings::supportEmail();
}

ui::DialogSpec okCancelDialog(ui::DialogHost &host, const S &s, QString title, std::optional<QString> content) {
  ui::DialogSpec spec;
  spec.title = std::move(title);
  spec.content = std::move(content);
  spec.actions = {host.confirm(s.ok()), host.cancel(s.cancel())};
  return spec;
}

QString accountLink(const QString &base, const QString &token, const QString &email) {
  return base + QStringLiteral("?token=") + signing::uriComponentEncode(token) + QStringLiteral("&email=") +
         signing::uriComponentEncode(email);
}

QString mailLink(const QString &address, const QString &subject, const QString &body) {
  const QString path = QString::fromLatin1(QUrl::toPercentEncoding(address, QByteArrayLiteral("@+!$'*,;=")));
  return QStringLiteral("mailto:") + path + QStringLiteral("?subject=") + signing::uriComponentEncode(subject) +
         QStringLiteral("&body=") + signing::uriComponentEncode(body);
}
