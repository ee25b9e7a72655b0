#pragma once

// What the operations of HttpHelper share: the object's state and the
// candidate rules; the strictly sequential base-URL walk over the candidates
// is network::firstSuccess. Internal to app/http.

#include "http_helper.h"

#include "utils/errors.h"

#include <QCoroTask>

#include <utility>

struct HttpHelper::State {
  QStringList builtInBaseUrls;
  ApiClient apiClient;
};

namespace http_frame {

using StatePtr = std::shared_ptr<HttpHelper::State>;

enum class CandidateRule {
  // The caller's base URL, then the stored list when present, else the
  // built-in list.
  callerFirst,
  // The stored list when present, then always the built-in list.
  storedThenBuiltIn,
  // The stored list when present (even empty), else the built-in list.
  storedOrBuiltIn,
};

QCoro::Task<bool> initHeader(StatePtr state);

// Reads the stored base URLs (a failure, e.g. a store not ready yet, reaches
// the caller) and applies the rule.
QCoro::Task<QStringList> candidates(StatePtr state, CandidateRule rule, QString callerBaseUrl = {});

// The account token for X-TOKEN: the stored account's, or empty.
QString storedToken();

// The error text buffer rule, on a reply with a successful status: cleared,
// then the single "error" header value (a repeated one fails the attempt
// with the buffer left empty).
void takeErrorText(ErrorTextBuffer &buffer, const ApiResponse &reply);

// The payload decipher of the server-list, candidate-list, core-profile and
// phone-profile replies: c1 (key seed) and a1 (IV seed) required.
QString decipherPayload(const ApiResponse &reply);
// The same for the payloads that carry a core profile (YAML): bytes that are
// not UTF-8 fail the operation (FormatError naming `what`) instead of
// becoming U+FFFD in the configuration.
QString decipherTextPayload(const ApiResponse &reply, const char *what);

// The candidate followed directly by the path; strict parsing, so a
// malformed candidate fails its attempt.
QUrl attemptUrl(const QString &candidate, const QString &path);

}  // namespace http_frame
