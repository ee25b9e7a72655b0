#pragma once

// The bounds that keep one misbehaving peer from holding the core's memory,
// descriptors or event loop. Each can be shortened through the environment
// (tests do), never switched off.

#include <QtGlobal>

namespace core::limits {

// What one side of a relay may hold unread, and what may wait to be written
// to it, in bytes.
constexpr qint64 kRelayBuffer = 1 << 20;

// The request head of a proxy or controller connection must be complete
// this long after the connection (or the previous response); ms.
// TAMSIK_CORE_HEADER_TIMEOUT_MS, default 10 000.
int headerTimeoutMs();
// A controller request body must be complete this long after its head; ms.
// TAMSIK_CORE_BODY_TIMEOUT_MS, default 30 000.
int bodyTimeoutMs();
// A relay with no byte either way for this long is closed; ms.
// TAMSIK_CORE_IDLE_TIMEOUT_MS, default 600 000.
int idleTimeoutMs();
// After an accept error (out of descriptors), accepting pauses this long; ms.
// TAMSIK_CORE_ACCEPT_RETRY_MS, default 1000.
int acceptRetryMs();
// The shortest interval a stream client may ask for; ms.
constexpr int kMinStreamIntervalMs = 100;

}  // namespace core::limits
