#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QTimer;

namespace launcher {

// One launcher per data folder. The first start takes the instance lock (a
// lock file in the data folder, held for the life of the instance) and
// listens on a local socket named after the data folder (user-only access;
// the peer's user is checked too); a second start is the platform's reopen
// request: it hands over to the running one and ends. While the lock is held
// elsewhere a start never becomes a second instance: it keeps asking until
// the running one answers or the hand-over time is over.
//
// A stray local client cannot starve the hand-over: each connection gets
// kAnswerTimeout to say its line, at most kMaxConnections are served at once
// (more are closed at once), and a server that stopped listening (an accept
// that failed, as with no descriptor left) listens again.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { ThisIsTheOnlyOne, HandedOver, OtherDidNotAnswer };

  static constexpr std::chrono::milliseconds kAnswerTimeout{2000};
  static constexpr int kMaxConnections = 8;
  // How long a second start keeps asking the running one.
  static constexpr std::chrono::milliseconds kHandOverTime{8000};

  // Where the lock and the socket of one data folder lie.
  struct Places {
    QString lockPath;
    QString socketPath;
  };

  explicit SingleInstance(Places places, std::chrono::milliseconds handOverTime = kHandOverTime,
                          QObject *parent = nullptr);
  ~SingleInstance() override;

  // Both follow the data folder alone, whatever the environment says about
  // runtime folders: the lock is "tamsikdesktop.lock" in it, the socket
  // "tamsikdesktop.socket" beside it. When that path is too long for a local
  // socket's address, the socket is in the user's private folder
  // /tmp/tamsikdesktop-<uid>, named by a hash of the data folder's canonical
  // path. Makes the data folder (owner only) when it is missing.
  static Places placesFor(const QString &dataFolder);

  // Asks a running launcher to reopen its window; otherwise takes the lock
  // and starts listening for such requests.
  Outcome claim();

  bool isListening() const;

 Q_SIGNALS:
  void reopenRequested();

 private:
  bool askRunningOne(std::chrono::milliseconds timeout);
  bool listen();
  void keepListening();
  void serve(QLocalSocket *socket);

  QString _socketPath;
  QString _lockPath;
  std::chrono::milliseconds _handOverTime;
  std::unique_ptr<QLockFile> _lock;
  QLocalServer *_server = nullptr;
  QTimer *_watch = nullptr;
  int _open = 0;
  bool _reportedDown = false;
};

}  // namespace launcher
