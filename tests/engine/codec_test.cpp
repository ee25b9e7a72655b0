/*
 * Tests engine's standard codecs, which turn QVariant values into bytes and back.
 * StandardMessageCodec must decode what it encoded with the same QVariant type, fold narrower Qt
 * kinds onto the ones it carries, and throw CodecError for values it cannot represent, even nested
 * ones, and for truncated, trailing, unknown or over-long input. StandardMethodCodec packs replies
 * as success or error envelopes and calls as a method name plus one argument.
 */
#include <engine/standard_codec.h>

#include <QDateTime>
#include <QUrl>

#include <gtest/gtest.h>

#include <limits>

using engine::CodecError;
using engine::StandardMessageCodec;
using engine::StandardMethodCodec;

namespace {

// A value to send through encode and decode, named for test output.
struct RoundTripCase {
  const char *name;
  QVariant value;
};

void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

class CodecRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CodecRoundTrip, DecodesWhatItEncoded) {
  const QVariant &value = GetParam().value;
  const QVariant back = StandardMessageCodec::decode(StandardMessageCodec::encode(value));
  // The type must match as well as the value, so an int may not come back as a 64-bit integer or a
  // double; an invalid QVariant must come back invalid.
  EXPECT_EQ(back.typeId(), value.isValid() ? value.typeId() : QMetaType::UnknownType);
  EXPECT_EQ(back, value);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CodecRoundTrip,
    ::testing::Values(
        RoundTripCase{"null", QVariant()}, RoundTripCase{"true", QVariant(true)},
        RoundTripCase{"false", QVariant(false)}, RoundTripCase{"int32", QVariant(-123456)},
        RoundTripCase{"int32Min", QVariant(std::numeric_limits<int>::min())},
        RoundTripCase{"int64", QVariant::fromValue<qlonglong>(std::numeric_limits<qint64>::max())},
        RoundTripCase{"double", QVariant(3.25)}, RoundTripCase{"negativeZero", QVariant(-0.0)},
        RoundTripCase{"text", QVariant(QStringLiteral("héllo 世界 end"))},
        RoundTripCase{"emptyText", QVariant(QString(""))},
        // A text that begins (or only consists) with U+FEFF keeps it.
        RoundTripCase{"leadingFeff", QVariant(QStringLiteral("\uFEFFkey_route"))},
        RoundTripCase{"onlyFeff", QVariant(QStringLiteral("\uFEFF"))},
        RoundTripCase{"feffInAList", QVariant(QVariantList{QStringLiteral("\uFEFF\uFEFFa")})},
        RoundTripCase{"feffAsAKey", QVariant(QVariantMap{{QStringLiteral("\uFEFFk"), QStringLiteral("\uFEFF")}})},
        RoundTripCase{"bytes", QVariant(QByteArray("\x00\xff\x10", 3))},
        RoundTripCase{"list", QVariant(QVariantList{1, QStringLiteral("two"), QVariant(), QVariantList{true}})},
        RoundTripCase{"map", QVariant(QVariantMap{{QStringLiteral("output"), QByteArray("\xc4\xe3")},
                                                  {QStringLiteral("nested"), QVariantMap{{QStringLiteral("n"), 7}}}})}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Codec, MapsTheNarrowerKindsOntoTheWireKinds) {
  // A text list travels as a list of texts; unsigned values that fit become
  // 64-bit integers.
  EXPECT_EQ(StandardMessageCodec::decode(StandardMessageCodec::encode(QStringList{"a", "b"})),
            QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
  // 42u is an unsigned int and returns as qlonglong.
  EXPECT_EQ(StandardMessageCodec::decode(StandardMessageCodec::encode(QVariant(42u))),
            QVariant::fromValue<qlonglong>(42));
  // A QVariantHash returns as a QVariantMap.
  EXPECT_EQ(StandardMessageCodec::decode(StandardMessageCodec::encode(QVariant(QVariantHash{{"k", 1}}))),
            QVariant(QVariantMap{{"k", 1}}));
}

// Types with no wire kind, and a quint64 beyond the signed 64-bit range, are refused rather than
// converted.
TEST(Codec, RefusesValuesItCannotRepresent) {
  EXPECT_THROW(StandardMessageCodec::encode(QDateTime::currentDateTime()), CodecError);
  EXPECT_THROW(StandardMessageCodec::encode(QUrl("https://example.com")), CodecError);
  EXPECT_THROW(StandardMessageCodec::encode(QVariant::fromValue<qulonglong>(std::numeric_limits<quint64>::max())),
               CodecError);
  // Deep inside a container too.
  EXPECT_THROW(StandardMessageCodec::encode(QVariantList{1, QVariantMap{{"when", QDateTime()}}}), CodecError);
}

TEST(Codec, RefusesMalformedBytes) {
  // Valid bytes, then broken one way at a time.
  const QByteArray good = StandardMessageCodec::encode(QStringLiteral("hello"));
  EXPECT_THROW(StandardMessageCodec::decode(good.left(good.size() - 1)), CodecError);  // truncated
  EXPECT_THROW(StandardMessageCodec::decode(good + '\0'), CodecError);                 // trailing
  EXPECT_THROW(StandardMessageCodec::decode(QByteArray("\x63", 1)), CodecError);       // unknown tag
  EXPECT_THROW(StandardMessageCodec::decode(QByteArray()), CodecError);
  // A length far beyond the data must not be trusted.
  EXPECT_THROW(StandardMessageCodec::decode(QByteArray("\x07\xff\xff\xff\x7f", 5)), CodecError);
}

// A success envelope carries a value; an error envelope carries code, message and details; a
// missing reply, std::nullopt, decodes as NotImplemented.
TEST(MethodCodec, EnvelopesCarryTheirParts) {
  const auto success = StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeSuccessEnvelope(7));
  EXPECT_EQ(success.kind, engine::MethodReply::Kind::Success);
  EXPECT_EQ(success.value, QVariant(7));

  const auto error = StandardMethodCodec::decodeEnvelope(
      StandardMethodCodec::encodeErrorEnvelope("error", QStringLiteral("失败"), QStringLiteral("No vpn permission")));
  EXPECT_EQ(error.kind, engine::MethodReply::Kind::Error);
  EXPECT_EQ(error.code, "error");
  EXPECT_EQ(error.message, QStringLiteral("失败"));
  EXPECT_EQ(error.details, QVariant(QStringLiteral("No vpn permission")));

  EXPECT_EQ(StandardMethodCodec::decodeEnvelope(std::nullopt).kind, engine::MethodReply::Kind::NotImplemented);

  // A call is encoded from a method name and one argument.
  const auto call = StandardMethodCodec::decodeMethodCall(
      StandardMethodCodec::encodeMethodCall({"runCommand", QStringLiteral("tasklist.exe")}));
  EXPECT_EQ(call.method, "runCommand");
  EXPECT_EQ(call.arguments, QVariant(QStringLiteral("tasklist.exe")));
}

}  // namespace
