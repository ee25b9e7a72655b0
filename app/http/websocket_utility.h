#pragma once

// One connections stream of the core: opens the WebSocket, hands messages
// and errors to its owner's callbacks, and reconnects a bounded number of
// times after the stream ends: at most four connection attempts in its life
// (the first and three reconnects), each one `reconnectDelay` after the end
// of the one before. A stream that its owner closes, or whose owner (the
// context object) is destroyed, ends for good: no reconnect follows and no
// callback runs any more, so a stream given up never attaches to the next
// core on the same port, and a callback never reaches an owner that is gone.
// Everything runs on the thread that made it (the UI event loop).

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

  // Keeps the callbacks (each may be empty), sets the limit and opens. The
  // callbacks run only while `context` (their owner, on this thread) lives;
  // its destruction ends the stream for good. A null context throws
  // std::invalid_argument.
  void initWebSocket(QObject *context, ErrorCallback onError, MessageCallback onMessage, OpenCallback onOpen);
  // Closes the current channel and begins a new connection; calls onOpen
  // at once, without waiting for the connection to be made.
  void openSocket();
  // The owner's close: closes the current channel's sending side and drops
  // it, cancels a pending reconnect, and ends the stream for good. Calling
  // it again changes nothing.
  void closeSocket();
  // Schedules one reconnect while the limit allows and the stream has not
  // ended for good.
  void reconnect();

  // Stream handlers.
  void webSocketOnMessage(const QString &data);
  void webSocketOnError(const QString &error);
  void webSocketOnDone();

  // Once the stream has ended for good or no reconnect is left, and the last
  // channel has ended, the utility deletes itself (used by
  // ClashApiUtils::getConnections, whose callers keep only a QPointer). Its
  // context's destruction deletes it at once.
  void setDeleteWhenExhausted(bool on) { _deleteWhenExhausted = on; }

  QWebSocket *channel() const { return _channel; }
  int reconnectLimit() const { return _reconnectLimit; }
  int reconnectCount() const { return _reconnectCount; }
  std::chrono::milliseconds reconnectDelay() const { return _reconnectDelay; }
  bool isReconnectPending() const { return _reconnectTimer != nullptr; }
  // Closed by its owner, or its owner is gone.
  bool hasEndedForGood() const { return _endedForGood; }
  QString url() const { return _url; }

 private:
  // Closes and drops the current channel; the stream goes on (a new open,
  // or the reconnect after its end).
  void dropChannel();
  void endForGood();
  void onContextDestroyed();
  void cancelReconnectTimer();
  void onChannelEnded(QWebSocket *channel);
  void deleteIfSpent();
  void deleteSoon();
  // Whether the owner may still be called.
  bool mayCall() const { return !_endedForGood && _context; }

  QWebSocket *_channel = nullptr;
  int _reconnectLimit = kReconnectLimit;
  int _reconnectCount = 0;
  QTimer *_reconnectTimer = nullptr;
  ErrorCallback _onError;
  OpenCallback _onOpen;
  MessageCallback _onMessage;
  QString _url;
  std::chrono::milliseconds _reconnectDelay;
  QPointer<QObject> _context;
  bool _endedForGood = false;
  bool _deleteWhenExhausted = false;
};
