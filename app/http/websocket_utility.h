#pragma once

// One connections stream of the core: opens the WebSocket, hands messages
// and errors to its owner's callbacks, and reconnects a bounded number of
// times after the stream ends: at most four connection attempts in its life
// (the first and three reconnects), each one `reconnectDelay` after the end
// of the one before, whether the end came from a failure or from the owner's
// close. Everything runs on the thread that made it (the UI event loop).

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

class QTimer;
class QWebSocket;

class WebSocketUtility : public QObject {
  Q_OBJECT
 public:
  using ErrorCallback = std::function<void(const QString &message)>;
  using MessageCallback = std::function<void(const QString &data)>;
  using OpenCallback = std::function<void()>;

  static constexpr int kReconnectLimit = 3;
  static constexpr std::chrono::milliseconds kReconnectDelay{3000};

  // `reconnectDelay` is the wait between the end of a stream and the next
  // attempt; only tests change it.
  explicit WebSocketUtility(QString url, std::chrono::milliseconds reconnectDelay = kReconnectDelay,
                            QObject *parent = nullptr);
  ~WebSocketUtility() override;

  // Keeps the callbacks (each may be empty), sets the limit and opens.
  void initWebSocket(ErrorCallback onError, MessageCallback onMessage, OpenCallback onOpen);
  // Closes the current channel and begins a new connection; calls onOpen
  // at once, without waiting for the connection to be made.
  void openSocket();
  // Closes the current channel's sending side and drops it. Its end still
  // follows and schedules a reconnect while any are left.
  void closeSocket();
  // Schedules one reconnect while the limit allows.
  void reconnect();

  // Stream handlers.
  void webSocketOnMessage(const QString &data);
  void webSocketOnError(const QString &error);
  void webSocketOnDone();

  // Once no reconnect is left and the last stream has ended, the utility
  // deletes itself (used by ClashApiUtils::getConnections, whose callers
  // keep only a QPointer).
  void setDeleteWhenExhausted(bool on) { _deleteWhenExhausted = on; }

  QWebSocket *channel() const { return _channel; }
  int reconnectLimit() const { return _reconnectLimit; }
  int reconnectCount() const { return _reconnectCount; }
  bool isReconnectPending() const { return _reconnectTimer != nullptr; }
  QString url() const { return _url; }

 private:
  void cancelReconnectTimer();
  void onChannelEnded(QWebSocket *channel);

  QWebSocket *_channel = nullptr;
  int _reconnectLimit = kReconnectLimit;
  int _reconnectCount = 0;
  QTimer *_reconnectTimer = nullptr;
  ErrorCallback _onError;
  OpenCallback _onOpen;
  MessageCallback _onMessage;
  QString _url;
  std::chrono::milliseconds _reconnectDelay;
  bool _deleteWhenExhausted = false;
};
