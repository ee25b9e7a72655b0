#pragma once

#include "testutils.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace testutils {

// Everything the core's control needs to run here, private to one test: its
// own temporary directory as $TMPDIR (so the core home is
// <tmp>/tamsik), the stand-in networksetup first on PATH with its state file
// and invocation log in a work folder, and the assets folder
// ($TAMSIK_ASSETS_DIR; by default the test assets, whose "core" is a small
// program that runs until it is killed). Cores still running from the home
// are killed when the sandbox goes.
//
// Tests that start or kill cores by name must hold the ctest resource lock
// "tamsik_core_process".
class CoreSandbox {
 public:
  explicit CoreSandbox(QString assetsDir = defaultAssetsDir());
  ~CoreSandbox();
  CoreSandbox(const CoreSandbox &) = delete;
  CoreSandbox &operator=(const CoreSandbox &) = delete;

  // The test assets: libs/quelloryfw (runs until killed), libs/Country.mmdb.
  static QString defaultAssetsDir();
  // Where the stand-in networksetup lives.
  static QString toolsDir();

  QString tmpDir() const { return _tmp.path(); }
  QString workDir() const { return _work.path(); }
  QString home() const { return _tmp.path() + QStringLiteral("/tamsik"); }
  QString core() const { return home() + QStringLiteral("/quelloryfw"); }
  QString config() const { return home() + QStringLiteral("/clashConfig.yaml"); }

  // The listing of the stand-in networksetup: one line per service ("*"
  // marks a disabled one); an empty list gives the header line alone.
  void setServices(const QStringList &lines);
  // The listing prints nothing at all.
  void setEmptyListing(bool empty);
  // Takes networksetup off PATH (every call of it then fails).
  void hideNetworkSetup();

  // Every networksetup invocation so far, in the order they were recorded.
  QList<QStringList> invocations() const;
  // Waits until at least `count` invocations were recorded.
  bool waitForInvocations(qsizetype count) const;
  // Those of `invocations` that name `service` (as the first argument after
  // the command), in their order.
  static QList<QStringList> naming(const QList<QStringList> &invocations, const QString &service);
  void clearInvocations() const;

  // Running processes of the installed core.
  qsizetype runningCores() const;

  // Kills every process on this machine whose command line names the core
  // (left over from an interrupted run) and yields the command lines that
  // still do afterwards. Only for tests that hold the core resource lock.
  static QStringList killStrayCores();

 private:
  void set(const char *name, const QString &value);

  QTemporaryDir _tmp;
  QTemporaryDir _work;
  std::vector<std::unique_ptr<ScopedEnv>> _env;
};

}  // namespace testutils
