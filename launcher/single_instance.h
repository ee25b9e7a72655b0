#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace launcher {

// One launcher per user and data folder. The first start listens on a local
// socket in the user's runtime folder (user-only access; the peer's user is
// checked too); a second start is the platform's reopen request: it hands
// over to the running one and ends.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { ThisIsTheOnlyOne, HandedOver, OtherDidNotAnswer };

  explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
  ~SingleInstance() override;

  // $XDG_RUNTIME_DIR/tamsikdesktop-<hash of the data folder>.
  static QString defaultSocketPath();

  // Asks a running launcher to reopen its window; otherwise starts listening
  // for such requests.
  Outcome claim();

 Q_SIGNALS:
  void reopenRequested();

 private:
  bool listen();
  void serve(QLocalSocket *socket);

  QString _path;
  QLocalServer *_server = nullptr;
};

}  // namespace launcher
