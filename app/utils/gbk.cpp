#include "gbk.h"

#include <QStringDecoder>

#include <stdexcept>

namespace gbk {

QString decode(const QByteArray &bytes) {
  // Qt reaches GBK through ICU; a Qt built without it cannot read this output.
  QStringDecoder decoder("GBK");
  if (!decoder.isValid()) throw std::runtime_error("this Qt has no GBK decoder");
  return decoder.decode(bytes);
}

}  // namespace gbk
