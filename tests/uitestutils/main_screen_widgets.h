/*
 * Finds the main screen's widgets for tests through named, which looks up a descendant by type and
 * object name. When the screen is null, or when zero or several widgets match, it adds a non-fatal
 * gtest failure that states the count. Each accessor pairs one object name with the type the
 * screen is expected to give that widget, so a renamed or retyped widget shows up as a failure
 * naming it. A null return is possible, so callers check before using a widget.
 */
#pragma once

// The main screen's widgets, for tests: found by their object names, so the
// screen's header carries no getters for tests.

#include "main_fragment.h"
#include "ui/buttons.h"
#include "ui/drawer_slot.h"
#include "ui/spinners.h"

#include <QLabel>
#include <QString>

#include <gtest/gtest.h>

namespace screen_widgets {

// The one descendant of `screen` of type T named `name`; none (and a test
// failure) when there is not exactly one.
template <typename T>
T *named(const MainFragment *screen, const char *name) {
  // ADD_FAILURE does not abort the test. The function returns, and the caller goes on with
  // nullptr.
  if (!screen) {
    ADD_FAILURE() << "no main screen to look for " << name << " in";
    return nullptr;
  }
  // findChildren searches all descendants by default and filters by T, so a widget with the same
  // name but another type is not counted.
  const QList<T *> found = screen->findChildren<T *>(QString::fromLatin1(name));
  if (found.size() != 1) {
    ADD_FAILURE() << found.size() << " widgets named " << name << " on the main screen";
    // With duplicates the failure is recorded, but the first match in tree order is still returned
    // so the test can continue.
    return found.isEmpty() ? nullptr : found.first();
  }
  return found.first();
}

inline QLabel *titleLabel(const MainFragment *screen) { return named<QLabel>(screen, "titleLabel"); }
inline ui::IconButton *drawerButton(const MainFragment *screen) {
  return named<ui::IconButton>(screen, "drawerButton");
}
inline ui::IconButton *shareButton(const MainFragment *screen) { return named<ui::IconButton>(screen, "shareButton"); }
inline ui::IconButton *pcGuideButton(const MainFragment *screen) {
  return named<ui::IconButton>(screen, "pcGuideButton");
}
inline ui::IconButton *resetButton(const MainFragment *screen) { return named<ui::IconButton>(screen, "resetButton"); }
inline MainFragment::StatusDot *statusDot(const MainFragment *screen) {
  return named<MainFragment::StatusDot>(screen, "statusDot");
}
inline QLabel *statusLabel(const MainFragment *screen) { return named<QLabel>(screen, "statusLabel"); }
inline QLabel *locationLabel(const MainFragment *screen) { return named<QLabel>(screen, "locationLabel"); }
// Asking for QWidget matches any widget type, so only the name is checked here.
inline QWidget *testRow(const MainFragment *screen) { return named<QWidget>(screen, "testRow"); }
inline ui::RippleSpinner *ripple(const MainFragment *screen) { return named<ui::RippleSpinner>(screen, "ripple"); }
inline QLabel *testHeading(const MainFragment *screen) { return named<QLabel>(screen, "testHeading"); }
inline QLabel *testStatusLabel(const MainFragment *screen) { return named<QLabel>(screen, "testStatusLabel"); }
inline ui::OutlinedButton *mainButton(const MainFragment *screen) {
  return named<ui::OutlinedButton>(screen, "mainButton");
}
inline ui::OutlinedButton *locationButton(const MainFragment *screen) {
  return named<ui::OutlinedButton>(screen, "locationButton");
}
inline ui::DrawerSlot *drawer(const MainFragment *screen) { return named<ui::DrawerSlot>(screen, "drawer"); }

}  // namespace screen_widgets
