#pragma once

#include <QByteArrayView>

// The first byte at which `text` stops being UTF-8 (overlong forms,
// surrogates and code points above U+10FFFF included); -1 when it is UTF-8.
// Nothing is decoded or copied: large texts are checked where they lie.
qsizetype firstNonUtf8(QByteArrayView text);
