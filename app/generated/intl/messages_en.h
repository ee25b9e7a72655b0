#pragma once

#include "utils/intl.h"

namespace messages_en {

// The English table: all 68 messages.
class MessageLookup : public intl::MessageLookupByLibrary {
 public:
  QString localeName() const override { return QStringLiteral("en"); }
  const QHash<QString, intl::MessageFunction> &messages() const override;

  static QString m0(const QVariant &milliseconds);
  static QString m1(const QVariant &minutes);

 private:
  static QHash<QString, intl::MessageFunction> _notInlinedMessages();
};

// The table instance, created on first use.
const MessageLookup &messages();

}  // namespace messages_en
