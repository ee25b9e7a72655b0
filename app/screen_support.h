#pragma once

// What the screens share beyond the toolkit: their catalogue, the stored
// configuration, the OK/Cancel question and the links they open. No widget
// header: the screens' states and their roads use it too.

#include "bean/server_config.h"
#include "generated/l10n.h"
#include "ui/dialog_host.h"

#include <QObject>
#include <QString>

#include <optional>

// The catalogue of the scope that holds `context`; outside any scope (a
// state without its view, a null context) the current locale's.
S messagesOf(const QObject *context);

// The stored backend configuration as the screens read it: none when the
// store has no handle yet, when nothing or an empty text is stored, or when
// the text cannot be read (that goes to the developer log).
std::optional<ServerConfig> storedServerConfig();
// The stored configuration's support address, else the built-in one.
QString supportAddress();

// A question with the two buttons OK (true) and Cancel (false), the
// confirming one first; `content` under the title when there is one.
ui::DialogSpec okCancelDialog(ui::DialogHost &host, const S &s, QString title,
                              std::optional<QString> content = std::nullopt);

// "<base>?token=<token>&email=<e-mail>", both values encoded as URI
// components (a "+" would arrive as a blank, a "&" or "#" would cut the link).
QString accountLink(const QString &base, const QString &token, const QString &email);
// "mailto:" the address, then the subject and body query fields; blanks and
// line breaks as %20 and %0A (mail programs read "+" as a plus), and the
// address cannot add query fields of its own.
QString mailLink(const QString &address, const QString &subject, const QString &body);
