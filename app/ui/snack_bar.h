#pragma once

#include "ui/style.h"

#include <QColor>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;

namespace ui {

// A short message at the bottom of the window.
struct SnackBar {
  QString content;
  QColor background = colors::snackBar;
  // Floating: detached from the bottom edge, with margins and round corners.
  bool floating = false;
  // None: the host's default display time.
  std::optional<std::chrono::milliseconds> duration;
};

// The shell's snack-bar host: one snack bar at a time, above the pages and
// dialogs. A new one hides the current one at once (without running its
// time); each hides by itself after its display time. It takes no clicks.
// The text shows as plain text, cut to a few lines' worth.
//
// Test API: currentText() (empty while none shows), history() (every text
// shown, in order).
class SnackBarHost : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kDefaultDuration{4000};

  explicit SnackBarHost(QWidget *parent = nullptr);

  // The host of the shell at or above `context`; nullptr outside a shell.
  static SnackBarHost *of(const QObject *context);

  void showSnackBar(SnackBar bar);
  void hideCurrentSnackBar();

  // Tests shorten the default display time.
  void setDefaultDuration(std::chrono::milliseconds duration) { _defaultDuration = duration; }
  std::chrono::milliseconds defaultDuration() const { return _defaultDuration; }

  bool isShowing() const { return _showing; }
  QString currentText() const;
  const QStringList &history() const { return _history; }
  // The label that shows the current text.
  QLabel *label() const { return _label; }

  // Places the bar in its parent (the shell calls it when it resizes).
  void place();

 Q_SIGNALS:
  void snackBarChanged();

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QLabel *_label;
  SnackBar _current;
  bool _showing = false;
  QTimer _timer;
  std::chrono::milliseconds _defaultDuration = kDefaultDuration;
  QStringList _history;
};

}  // namespace ui
