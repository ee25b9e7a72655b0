#pragma once

// The client of the running core's controller: REST operations for its
// configuration and proxy groups, each tried on the controller base URLs in
// order until one answers, and the connections stream.
//
// The controller is guarded by a secret drawn for each start of the core:
// whoever writes the core's configuration puts ClashApiUtils::secret() into
// its "secret" key (drawSecret() makes a new one); requests then carry
// "Authorization: Bearer <secret>" and the stream URL carries it as its token.

#include "bean/json_fields.h"
#include "bean/proxy_mode.h"
#include "network_access.h"
#include "websocket_utility.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class ClashApiUtils {
 public:
  static constexpr int kControllerPort = 19495;
  static constexpr std::chrono::milliseconds kTimeout{10000};

  // The controller the configuration names: "http://127.0.0.1:19495".
  ClashApiUtils();
  // Another controller (tests run cores on free ports).
  ClashApiUtils(QStringList baseUrls, int controllerPort);

  QStringList baseUrls;
  // HTTP client: the thread's manager without proxy (the controller is
  // local; the system proxy may point at the core itself); no default
  // headers, no base URL.
  network::ManagerRef apiClient{network::Route::direct};
  int controllerPort = kControllerPort;
  // Connect, send and receive time-out of every request.
  std::chrono::milliseconds timeout = kTimeout;
  // The largest reply body and the overall time of one request
  // (TAMSIK_CONTROLLER_MAX_BODY_BYTES, TAMSIK_CONTROLLER_DEADLINE_MS): past
  // either, the request fails and the next base URL is tried.
  network::ReplyLimits limits = network::ReplyLimits::controller();
  // Handed to the stream utilities; only tests change it.
  std::chrono::milliseconds reconnectDelay = WebSocketUtility::kReconnectDelay;

  // The response of GET /configs: a JSON object, or null for a JSON null.
  QCoro::Task<Json> getConfigs() const;
  // PATCH /configs with {"mode":"<text>"}; the response text.
  QCoro::Task<QString> setProxyMode(ProxyMode mode) const;
  // The "proxies" member of GET /proxies (name -> object with "type"), or
  // null when the response has none.
  QCoro::Task<Json> getProxies() const;
  // Chooses `name` in "GLOBAL" (global mode) or in every "Selector" group
  // but "GLOBAL" (other modes); the last response text, or none when no
  // group was set.
  QCoro::Task<std::optional<QString>> setSelectorProxies(QString name, ProxyMode mode) const;
  // A stream utility whose first connection is already begun (onOpen has
  // run). The callbacks run only while `context` (their owner, on this
  // thread) lives; its destruction ends the stream. The utility lives on its
  // own until its owner closes it, the owner is gone or its reconnects are
  // used up; keep the QPointer to close it. A null context fails the task
  // with PlainError.
  QCoro::Task<QPointer<WebSocketUtility>> getConnections(QObject *context, WebSocketUtility::ErrorCallback onError,
                                                         WebSocketUtility::MessageCallback onMessage,
                                                         WebSocketUtility::OpenCallback onOpen) const;

  // "ws://127.0.0.1:<controllerPort>/connections?token=<secret>".
  QString connectionsUrl() const;

  // The mode text sent to the controller: "global", "direct", "rule".
  static QString modeText(ProxyMode mode);

  // The controller secret of the running core, kept in memory only.
  static void setSecret(QString secret);
  static QString secret();
  // Draws a new random secret, keeps it and hands it back.
  static QString drawSecret();
};
