#pragma once

// Runs the stand-in proxy core (build/bin/tamsik-core) as a real child
// process for one test: a private home directory with the country database,
// a configuration on free ports, and a kill at the end.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testutils {

class StandInCore {
 public:
  struct Options {
    QString secret;
    // YAML appended to the generated listener keys: proxies, groups, rules,
    // mode and so on.
    QByteArray extraYaml;
  };

  explicit StandInCore(Options options = {});
  ~StandInCore();
  StandInCore(const StandInCore &) = delete;
  StandInCore &operator=(const StandInCore &) = delete;

  // Writes the configuration and starts the core; true once its controller
  // listens. On false, error() says why (the core's own message included).
  bool start();
  void kill();
  bool isRunning() const;

  // Before start(): added to the core's environment ("NAME=value", its
  // bounds and timers), and its limit on open descriptors (0: the test's).
  void setEnvironment(QStringList entries) { _environment = std::move(entries); }
  void setMaxDescriptors(int limit) { _maxDescriptors = limit; }
  // Before start(): the configuration's "log-level" ("info" unless set).
  void setLogLevel(QByteArray level) { _logLevel = std::move(level); }

  qint64 pid() const { return _process ? _process->processId() : 0; }
  int httpPort() const { return _httpPort; }
  int socksPort() const { return _socksPort; }
  int controllerPort() const { return _controllerPort; }
  QString controllerUrl() const;
  QString homeDir() const { return _home.path(); }
  QString configPath() const;
  QString error() const { return _error; }
  QByteArray output() const;

  static QString binary();

 private:
  Options _options;
  QStringList _environment;
  int _maxDescriptors = 0;
  QByteArray _logLevel = "info";
  QTemporaryDir _home;
  std::unique_ptr<QProcess> _process;
  int _httpPort = 0;
  int _socksPort = 0;
  int _controllerPort = 0;
  QString _error;
  QByteArray _output;
};

}  // namespace testutils
