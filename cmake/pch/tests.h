// Precompiled for every test program: the library targets' headers, plus
// GoogleTest and what most suites include beside it.
#include "qt_coro.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
