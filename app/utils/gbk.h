#pragma once

#include <QByteArray>
#include <QString>

// Text of the Windows road's command output, which the host hands over as GBK
// bytes. Bytes that are not GBK become replacement characters.
namespace gbk {

QString decode(const QByteArray &bytes);

}  // namespace gbk
