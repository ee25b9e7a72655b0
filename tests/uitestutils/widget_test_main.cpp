// Test main of the suites that show widgets: a QApplication (offscreen by
// default, so test discovery at build time needs no display) under an
// English system language unless the run names another, the client's fonts
// from the assets, then GoogleTest.
#include "ui/fonts.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The system language the screens see: English unless the suite's run
  // names another (TAMSIK_TEST_SYSTEM_LANGUAGE=zh_CN), whatever the machine's.
  const QByteArray language = qEnvironmentVariableIsEmpty("TAMSIK_TEST_SYSTEM_LANGUAGE")
                                  ? QByteArray("en_US")
                                  : qgetenv("TAMSIK_TEST_SYSTEM_LANGUAGE");
  qputenv("LANGUAGE", language);
  qputenv("LC_ALL", language + ".UTF-8");
  qputenv("LANG", language + ".UTF-8");
  QApplication app(argc, argv);
  ui::Fonts::load();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
