#pragma once

#include <plugins/platform_side.h>

#include "preferences_file.h"

#include <plugins/preferences/preferences_channel.h>

#include <engine/engine.h>
#include <engine/method_channel.h>

#include <QFuture>
#include <QThreadPool>
#include <QVariantMap>

#include <memory>

namespace plugins {

// Platform side of the key-value preferences: keeps the values of one file
// and answers "getAll", "setString", "setInt", "setBool", "setStringList"
// (arguments {"key", "value"}), "remove" ({"key"}) and "clear". Every change
// is written to the file before the reply, whose value is the success flag.
// The file is written on a thread of the plug-in's own, one write after
// another, so the event loop never waits for the disk.
// The file is read on the same thread at the first call, so a large file
// does not hold up the event loop; calls that come meanwhile are answered
// after it, in their order.
// While the file is there but cannot be read (no permission, no descriptor
// left), every call fails with PlatformException "unavailable" and tries to
// read it again. Anything else in its place (a link, a FIFO, a folder, an
// unparsable file) is moved aside and the store starts empty.
class PreferencesPlugin {
 public:
  // The file defaults to "shared_preferences.json" in appDataDirectory().
  static std::shared_ptr<PreferencesPlugin> registerWith(engine::PluginRegistrar *registrar,
                                                         const QString &filePath = {});

  explicit PreferencesPlugin(const QString &filePath);
  QCoro::Task<QVariant> handle(engine::MethodCall call);

  static QString defaultFilePath();

 private:
  QCoro::Task<bool> persist();
  QCoro::Task<QVariant> answer(engine::MethodCall call);

  PreferencesFile _file;
  // One thread: writes reach the disk in the order of the changes.
  QThreadPool _writer;
  QVariantMap _values;
  bool _loaded = false;
  // The last call waiting for its turn, and how many wait: while any does,
  // a new call queues behind them.
  QFuture<void> _lastInLine;
  int _waiting = 0;
};

}  // namespace plugins
