#pragma once

// The backend's side of the request signature and the payload cipher,
// written independently of the client's code: byte-wise encoding, Qt's MD5
// and OpenSSL's AES, over UTF-8 bytes throughout.

#include <QByteArray>

#include <map>
#include <stdexcept>

namespace scheme {

class SchemeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The three slice starts, from the same build settings as the client.
int signSliceStart();
int accountCipherSliceStart();
int payloadCipherSliceStart();

// Fields keyed by their UTF-8 bytes; std::map orders them by byte value,
// which is the order of the key characters for the ASCII keys of the API.
using Fields = std::map<QByteArray, QByteArray>;

QByteArray query(const Fields &fields);
QByteArray signature(const Fields &fields);

// Base64 of AES-128-CBC/PKCS7 with key and IV taken from the seeds' digests
// at `start`. decipher throws SchemeError on anything malformed.
QByteArray encipher(const QByteArray &plain, const QByteArray &ivSeed, const QByteArray &keySeed, int start);
QByteArray decipher(const QByteArray &base64, const QByteArray &ivSeed, const QByteArray &keySeed, int start);

}  // namespace scheme
