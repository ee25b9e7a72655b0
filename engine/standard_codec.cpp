/*
 * Encodes QVariant values into a tagged little-endian byte format, reads them back, and wraps them
 * into method calls and reply envelopes. Every value starts with a one-byte tag. Fixed-size
 * numbers follow as little-endian bytes, while text, bytes, lists and maps carry a 32-bit count
 * before their contents. Encoding walks the variant recursively; decoding uses a Reader that keeps
 * a position, checks every length and throws CodecError on truncated, malformed or leftover input.
 * Both directions stop at a nesting depth of 64.
 */
#include "standard_codec.h"

#include <QStringDecoder>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace engine {

namespace {

enum Tag : quint8 {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kDouble = 6,
  kText = 7,
  kBytes = 8,
  kList = 12,
  kMap = 13,
};

// Nesting beyond this is refused instead of exhausting the stack.
constexpr int kMaxDepth = 64;

template <typename T>
void putRaw(QByteArray &out, T value) {
  T le = qToLittleEndian(value);
  out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

// Counts must fit in 32 bits; a longer text, byte array, list or map is refused rather than
// written with a wrapped count.
void putSize(QByteArray &out, qsizetype size) {
  if (size > std::numeric_limits<quint32>::max()) throw CodecError(QStringLiteral("value too large to encode"));
  putRaw<quint32>(out, static_cast<quint32>(size));
}

// Example: the text "hi" becomes the tag 7, the count 02 00 00 00 and its two bytes, seven bytes
// in all.
void putBlob(QByteArray &out, Tag tag, const QByteArray &data) {
  out.append(static_cast<char>(tag));
  putSize(out, data.size());
  out.append(data);
}

void encodeValue(QByteArray &out, const QVariant &value, int depth) {
  if (depth > kMaxDepth) throw CodecError(QStringLiteral("value nested too deeply to encode"));
  // An invalid variant and a nullptr-typed one both become the null tag, and both read back as an
  // invalid QVariant.
  if (!value.isValid() || value.typeId() == QMetaType::Nullptr) {
    out.append(static_cast<char>(kNull));
    return;
  }
  switch (value.typeId()) {
    case QMetaType::Bool:
      out.append(static_cast<char>(value.toBool() ? kTrue : kFalse));
      return;
    case QMetaType::Int:
      out.append(static_cast<char>(kInt32));
      putRaw<qint32>(out, value.toInt());
      return;
    // An unsigned 32-bit value can exceed the signed 32-bit range, so it goes out as 64-bit; it
    // reads back as a qlonglong, not a uint.
    case QMetaType::UInt:
    case QMetaType::LongLong:
      out.append(static_cast<char>(kInt64));
      putRaw<qint64>(out, value.toLongLong());
      return;
    case QMetaType::ULongLong: {
      const qulonglong v = value.toULongLong();
      // Example: 2^63 is above the largest qint64 and is refused, while 2^63-1 still encodes.
      if (v > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
        throw CodecError(QStringLiteral("unsigned value %1 does not fit a 64-bit integer").arg(v));
      out.append(static_cast<char>(kInt64));
      putRaw<qint64>(out, static_cast<qint64>(v));
      return;
    }
    case QMetaType::Double:
    // A float is widened to double, and the double's bit pattern is written unchanged, so NaN and
    // infinities pass through as they are.
    case QMetaType::Float: {
      const double d = value.toDouble();
      quint64 bits;
      std::memcpy(&bits, &d, sizeof bits);
      out.append(static_cast<char>(kDouble));
      putRaw<quint64>(out, bits);
      return;
    }
    case QMetaType::QString:
      putBlob(out, kText, value.toString().toUtf8());
      return;
    case QMetaType::QByteArray:
      putBlob(out, kBytes, value.toByteArray());
      return;
    // A string list goes out as a list of texts; it reads back as a QVariantList of QStrings.
    case QMetaType::QStringList: {
      const QStringList list = value.toStringList();
      out.append(static_cast<char>(kList));
      putSize(out, list.size());
      for (const QString &s : list) putBlob(out, kText, s.toUtf8());
      return;
    }
    case QMetaType::QVariantList: {
      const QVariantList list = value.toList();
      out.append(static_cast<char>(kList));
      putSize(out, list.size());
      for (const QVariant &v : list) encodeValue(out, v, depth + 1);
      return;
    }
    case QMetaType::QVariantMap: {
      const QVariantMap map = value.toMap();
      out.append(static_cast<char>(kMap));
      putSize(out, map.size());
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        putBlob(out, kText, it.key().toUtf8());
        encodeValue(out, it.value(), depth + 1);
      }
      return;
    }
    // A hash goes out in its own iteration order under the same map tag, and it reads back as a
    // QVariantMap.
    case QMetaType::QVariantHash: {
      const QVariantHash map = value.toHash();
      out.append(static_cast<char>(kMap));
      putSize(out, map.size());
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        putBlob(out, kText, it.key().toUtf8());
        encodeValue(out, it.value(), depth + 1);
      }
      return;
    }
    default:
      throw CodecError(QStringLiteral("the standard codec cannot encode a value of type %1")
                           .arg(QString::fromLatin1(value.typeName())));
  }
}

class Reader {
 public:
  explicit Reader(const QByteArray &bytes) : _data(bytes) {}

  // The decoders test this after the top-level value, so any bytes beyond it are refused.
  bool atEnd() const { return _pos == _data.size(); }

  quint8 byte() {
    need(1);
    return static_cast<quint8>(_data[_pos++]);
  }

  template <typename T>
  T raw() {
    need(sizeof(T));
    T v;
    std::memcpy(&v, _data.constData() + _pos, sizeof v);
    _pos += sizeof v;
    return qFromLittleEndian(v);
  }

  // The count is checked against the remaining bytes before the copy, so a count larger than the
  // input throws instead of reading past the end.
  QByteArray blob() {
    const quint32 size = raw<quint32>();
    need(size);
    QByteArray out = _data.mid(_pos, size);
    _pos += size;
    return out;
  }

  QString text() {
    const QByteArray utf8 = blob();
    // A leading U+FEFF is part of the text, not a byte-order mark to drop.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString s = decoder.decode(utf8);
    // Besides invalid sequences, any bytes that do not come back identical when the decoded text
    // is encoded again are refused, so an accepted text always re-encodes to the bytes it came
    // from.
    if (decoder.hasError() || s.toUtf8() != utf8) throw CodecError(QStringLiteral("malformed UTF-8 in encoded text"));
    return s;
  }

  QVariant value(int depth) {
    if (depth > kMaxDepth) throw CodecError(QStringLiteral("encoded value nested too deeply"));
    const quint8 tag = byte();
    switch (tag) {
      case kNull:
        return QVariant();
      case kTrue:
        return QVariant(true);
      case kFalse:
        return QVariant(false);
      case kInt32:
        return QVariant(static_cast<int>(raw<qint32>()));
      case kInt64:
        return QVariant(static_cast<qlonglong>(raw<qint64>()));
      case kDouble: {
        const quint64 bits = raw<quint64>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return QVariant(d);
      }
      case kText:
        return QVariant(text());
      case kBytes:
        return QVariant(blob());
      case kList: {
        const quint32 n = raw<quint32>();
        QVariantList list;
        // Each element is decoded one level deeper, so the depth limit applies to nesting, not to
        // length.
        for (quint32 i = 0; i < n; ++i) list.append(value(depth + 1));
        return list;
      }
      case kMap: {
        const quint32 n = raw<quint32>();
        QVariantMap map;
        for (quint32 i = 0; i < n; ++i) {
          if (byte() != kText) throw CodecError(QStringLiteral("map key is not a text"));
          const QString key = text();
          // When a key repeats, the value that comes last is kept.
          map.insert(key, value(depth + 1));
        }
        return map;
      }
      default:
        throw CodecError(QStringLiteral("unknown type tag %1 in encoded value").arg(tag));
    }
  }

 private:
  void need(qsizetype n) {
    // Compares against the remaining size instead of adding n to the position, so a huge count
    // cannot overflow the check.
    if (n < 0 || _data.size() - _pos < n) throw CodecError(QStringLiteral("encoded value is truncated"));
  }

  const QByteArray &_data;
  qsizetype _pos = 0;
};

// The first byte of every reply envelope; a call itself has no such byte, only the method name and
// the arguments.
enum Envelope : quint8 { kSuccess = 0, kError = 1 };

}  // namespace

QByteArray StandardMessageCodec::encode(const QVariant &value) {
  QByteArray out;
  encodeValue(out, value, 0);
  return out;
}

QVariant StandardMessageCodec::decode(const QByteArray &bytes) {
  Reader reader(bytes);
  QVariant v = reader.value(0);
  if (!reader.atEnd()) throw CodecError(QStringLiteral("trailing bytes after encoded value"));
  return v;
}

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall &call) {
  QByteArray out;
  encodeValue(out, call.method, 0);
  encodeValue(out, call.arguments, 0);
  return out;
}

MethodCall StandardMethodCodec::decodeMethodCall(const QByteArray &bytes) {
  Reader reader(bytes);
  const QVariant method = reader.value(0);
  if (method.typeId() != QMetaType::QString) throw CodecError(QStringLiteral("method name is not a text"));
  // The arguments follow the method name directly and are read starting again at depth zero.
  MethodCall call{method.toString(), reader.value(0)};
  if (!reader.atEnd()) throw CodecError(QStringLiteral("trailing bytes after method call"));
  return call;
}

QByteArray StandardMethodCodec::encodeSuccessEnvelope(const QVariant &result) {
  QByteArray out(1, static_cast<char>(kSuccess));
  encodeValue(out, result, 0);
  return out;
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const QString &code, const QString &message,
                                                    const QVariant &details) {
  QByteArray out(1, static_cast<char>(kError));
  encodeValue(out, code, 0);
  // A null message is written as the null tag rather than as an empty text; when decoded, the
  // reply's message is empty either way.
  encodeValue(out, message.isNull() ? QVariant() : QVariant(message), 0);
  encodeValue(out, details, 0);
  return out;
}

MethodReply StandardMethodCodec::decodeEnvelope(const std::optional<QByteArray> &bytes) {
  MethodReply reply;
  // No bytes at all, whether absent or empty, stand for the not-implemented reply.
  if (!bytes || bytes->isEmpty()) {
    reply.kind = MethodReply::Kind::NotImplemented;
    return reply;
  }
  Reader reader(*bytes);
  const quint8 kind = reader.byte();
  if (kind == kSuccess) {
    reply.kind = MethodReply::Kind::Success;
    reply.value = reader.value(0);
  } else if (kind == kError) {
    reply.kind = MethodReply::Kind::Error;
    const QVariant code = reader.value(0);
    const QVariant message = reader.value(0);
    if (code.typeId() != QMetaType::QString) throw CodecError(QStringLiteral("error code is not a text"));
    // The message may be null, but when present it must be text, and so must the code.
    if (message.isValid() && message.typeId() != QMetaType::QString)
      throw CodecError(QStringLiteral("error message is not a text"));
    reply.code = code.toString();
    reply.message = message.toString();
    reply.details = reader.value(0);
  } else {
    throw CodecError(QStringLiteral("unknown reply envelope %1").arg(kind));
  }
  if (!reader.atEnd()) throw CodecError(QStringLiteral("trailing bytes after reply"));
  return reply;
}

}  // namespace engine
