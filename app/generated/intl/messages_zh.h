#pragma once

#include "utils/intl.h"

namespace messages_zh {

// The Chinese table: all 68 messages.
class MessageLookup : public intl::MessageLookupByLibrary {
 public:
  QString localeName() const override { return QStringLiteral("zh"); }
  const QHash<QString, intl::MessageFunction> &messages() const override;

  static QString m0(const QVariant &milliseconds);
  static QString m1(const QVariant &minutes);

 private:
  static QHash<QString, intl::MessageFunction> _notInlinedMessages();
};

// The table instance, created on first use.
const MessageLookup &messages();

}  // namespace messages_zh
