#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The request signature and the payload cipher shared with the backend.
// Keys and initialisation vectors are 16-character slices of MD5 hex digests
// of text seeds; the slice starts are settings of the build that the backend
// uses too. Everything here is pure: no state, no I/O.
namespace signing {

// The three slice starts (0 to 16), read from the build settings. An
// environment value that is not a whole number from 0 to 16 is ignored.
int signSliceStart();
int accountCipherSliceStart();
int payloadCipherSliceStart();

// The 16 characters of the lower-case hex MD5 of `seed`'s UTF-8 bytes from
// `start`, as the 16 ASCII bytes used directly as an AES-128 key or IV.
QByteArray derivedBlock(const QString &seed, int start);

// Form encoding of one key or value: letters, digits and "-._~" stay, a
// space becomes "+", every other UTF-8 byte "%XX" (upper-case hex).
QString formEncode(const QString &text);

// "k1=v1&k2&k3=v3": keys in ascending order of their UTF-16 code units, a key
// with an empty value written alone.
QString signQuery(const QMap<QString, QString> &fields);

// Two rounds of MD5 over the query string, each keeping the 16 characters
// from `start`.
QString sign(const QMap<QString, QString> &fields, int start);

// AES-128-CBC/PKCS7 of the UTF-8 bytes of `plain` under the key derived from
// `keySeed` and the IV derived from `ivSeed`, as Base64 text.
QString encrypt(const QString &plain, const QString &ivSeed, const QString &keySeed, int start);
// The inverse. Throws CryptoError on text that is not Base64, cipher bytes
// that are not whole blocks, or bad padding. Malformed UTF-8 in the result
// becomes U+FFFD.
QString decrypt(const QString &data, const QString &ivSeed, const QString &keySeed, int start);
// The same, as the bytes that came out.
QByteArray decryptBytes(const QString &data, const QString &ivSeed, const QString &keySeed, int start);

// encodeURIComponent, for the device-information header values and the
// query values of links: letters, digits and "-_.!~*'()" stay, every other
// UTF-8 byte becomes "%XX" (upper-case hex).
QString uriComponentEncode(const QString &text);

}  // namespace signing
