#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

// Control of the proxy core on the desktop: its home directory ("tamsik" in
// the temporary directory), the installed files, the configuration file, the
// core process (found and killed by its name, never by a handle) and the
// system proxy that points at it. Static operations only; nothing is kept in
// memory. Each branches on Platform::current(): on macOS the client runs the
// commands itself, on Windows the host program runs them through
// NativePlugin, elsewhere the core is not supported. A failed step of a
// start or a check is written to the developer log as "cannot <step>: ...".
//
// The home directory is created owner-only (0700); an existing one that is a
// symbolic link, not a folder, or another user's is refused (a developer-log
// entry, and the operation fails in its own way) rather than written into or
// run from.
class ClashUtils {
 public:
  static constexpr char kHomeName[] = "tamsik";
  static constexpr char kConfigName[] = "clashConfig.yaml";
  static constexpr char kCoreName[] = "quelloryfw";
  static constexpr char kWindowsCoreName[] = "quelloryfw.exe";
  static constexpr char kDatabaseName[] = "Country.mmdb";

  // The absolute path of the home directory, from the temporary directory as
  // it is now ($TMPDIR); nothing is cached. Throws when that directory does
  // not exist or $TMPDIR is a relative path: the home is never made
  // anywhere else.
  static QString clashHome();

  // Creates the home when missing and rewrites the core and its country
  // database from the assets (on Windows also the two proxy helpers); each
  // file is written under another name and renamed once complete. macOS:
  // any failure fails the task and later files are not written. Windows: a
  // failure is logged, later files are not written, the task completes.
  static QCoro::Task<> initNativeLibs();
  // Writes the configuration (UTF-8) into the home as a new file that only
  // its owner may read (0600: it holds the controller's secret); false when
  // it cannot (also when the home does not exist yet: only initNativeLibs
  // creates it).
  static QCoro::Task<bool> saveClashConfig(QString yaml);
  // The same for text that is UTF-8 already (the merged configuration).
  static QCoro::Task<bool> saveClashConfig(QByteArray yaml);
  // Deletes the configuration file; true also when there is none.
  static QCoro::Task<bool> deleteClashConfig();
  // Whether a core process exists (of any user). Never fails.
  static QCoro::Task<bool> isClashRunning();
  // Kills stale cores, makes the core runnable (owner only), points the system
  // proxy at `port` (web and secure web) and `socksPort` (SOCKS), and launches
  // the core with "-d" home "-f" configuration. True once the core's process
  // was launched; whether it keeps running shows only later. Failures are
  // logged and yield false.
  static QCoro::Task<bool> startClash(QString port, QString socksPort);
  // Kills every core and clears the system proxy. On Windows with `onlyProxy`
  // it only turns the system proxy off and keeps the core. A failure of the
  // system-proxy step fails the task.
  static QCoro::Task<> stopClash(bool onlyProxy = false);

  // Points the system proxy of every network service at the ports. macOS: a
  // failed listing fails the task, an empty listing yields false, a chain
  // that cannot be launched is logged and skipped. Elsewhere the Windows
  // helper gets `port`; a failure is logged and yields false.
  static QCoro::Task<bool> setNetworkProxy(int port, int socksPort);
  // Whether the secure web proxy of every service is on and points at
  // `port`. Never fails: failures are logged and yield false (on macOS a
  // service whose query fails is skipped).
  static QCoro::Task<bool> getNetworkProxyStatus(QString port);
};
