#pragma once

// App side of the paths plug-in (channel kPathsChannel, native side
// PathsPlugin), on the app side of engine::Engine::instance():
//
//   Paths::getTemporaryDirectory() -> text           the platform's
//                                                    temporary folder
//   Paths::getApplicationSupportDirectory() -> text  the per-user application
//                                                    data folder
//                                                    ($TAMSIK_DATA_DIR when set)
//
// A missing plug-in fails a task with engine::MissingPluginException.

#include "paths_channel.h"

#include <QCoroTask>
#include <QString>

namespace plugins {

class Paths {
 public:
  static QCoro::Task<QString> getTemporaryDirectory();
  static QCoro::Task<QString> getApplicationSupportDirectory();
};

}  // namespace plugins
