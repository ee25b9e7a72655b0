// Test main of the suites that make widgets: a QApplication (offscreen by
// default) instead of the shared main's QCoreApplication. A suite lists this
// file among its sources; its main then wins over the one in
// tamsik_testutils.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
