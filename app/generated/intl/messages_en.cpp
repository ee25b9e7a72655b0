/*
 * Builds the English table once. The plain messages come from the shared X-macro lists, and the
 * two numeric messages call m0 and m1 with the call's first argument.
 */
#include "messages_en.h"

#include "messages_en_texts.h"

namespace messages_en {

QString MessageLookup::m0(const QVariant &milliseconds) { return TAMSIK_HTTPS_HANDSHAKE_EN(milliseconds.toString()); }

QString MessageLookup::m1(const QVariant &minutes) { return TAMSIK_REVIEW_MSG_EN(minutes.toString()); }

QHash<QString, intl::MessageFunction> MessageLookup::_notInlinedMessages() {
  QHash<QString, intl::MessageFunction> table;
#define TAMSIK_ADD(key, text) \
  table.insert(QStringLiteral(#key), [](const QVariantList &) { return QStringLiteral(text); });
  TAMSIK_SHOWN_MESSAGES_EN(TAMSIK_ADD)
  TAMSIK_HIDDEN_MESSAGES_EN(TAMSIK_ADD)
#undef TAMSIK_ADD
  table.insert(QStringLiteral("httpsHandshakeTs"), [](const QVariantList &a) { return m0(a.value(0)); });
  table.insert(QStringLiteral("reviewMsg"), [](const QVariantList &a) { return m1(a.value(0)); });
  return table;
}

const QHash<QString, intl::MessageFunction> &MessageLookup::messages() const {
  static const QHash<QString, intl::MessageFunction> table = _notInlinedMessages();
  return table;
}

const MessageLookup &messages() {
  static const MessageLookup instance;
  return instance;
}

}  // namespace messages_en
