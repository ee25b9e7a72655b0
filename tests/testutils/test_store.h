#pragma once

// The preference store as the suites of the client's screens and services
// use it: initialised with fixed keys and device id, and ready. Only for
// targets that link the client library.

#include "store/shared_preference_util.h"

#include <testutils/testutils.h>

#include <QString>

#include <gtest/gtest.h>

namespace testutils {

inline const QString kTestDeviceUuid = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");

// Starts the store; it loads in the background (wait for isReady()).
inline SharedPreferenceUtil *initializeStore() {
  return SharedPreferenceUtil::initialize(QStringLiteral("Ab3dEf6hIj9lMn0p"), QStringLiteral("Qr5tUv8xYz1BcDeF"),
                                          kTestDeviceUuid);
}

// Once the started store is ready: its first-run writes landed (one awaited
// write after them) and `baseUrl` as the only backend URL.
inline void readyStoreFor(SharedPreferenceUtil *store, const QString &baseUrl) {
  ASSERT_TRUE(waitUntil([store] { return store->isReady(); }));
  ASSERT_TRUE(wait(store->setReviewed()));
  ASSERT_TRUE(wait(store->setRestUrls({baseUrl})));
}

}  // namespace testutils
