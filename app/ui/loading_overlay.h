#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>

class QLabel;

namespace ui {

class CircularSpinner;
class InputShield;

// The loading overlay above every screen of the shell.
//
//   showLoading(status)          -> a busy box with a spinner and the status text; while it shows,
//                                   its mask blocks ALL input to the window below (mouse and keys)
//   dismiss()                    -> hides it
//   showSuccess(text, duration)  -> a short success notice (a tick and the text) that hides by
//                                   itself; it lets input through
//
// A new show replaces what shows. Test API: isShowing(), isMasking(),
// status(), isSuccess().
class LoadingOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kSuccessDuration{2000};

  explicit LoadingOverlay(QWidget *parent = nullptr);
  ~LoadingOverlay() override;

  // The overlay of the shell at or above `context`; nullptr when none.
  static LoadingOverlay *of(const QObject *context);

  void showLoading(const QString &status = {});
  void dismiss();
  void showSuccess(const QString &text, std::chrono::milliseconds duration = kSuccessDuration);

  bool isShowing() const { return _mode != Mode::hidden; }
  bool isMasking() const { return _mode == Mode::loading; }
  bool isSuccess() const { return _mode == Mode::success; }
  QString status() const;

  // Fills its parent (the shell calls it when it resizes).
  void place();

 Q_SIGNALS:
  void overlayChanged();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  enum class Mode { hidden, loading, success };
  void enter(Mode mode, const QString &text);
  QRect boxRect() const;

  Mode _mode = Mode::hidden;
  QLabel *_label;
  CircularSpinner *_spinner;
  InputShield *_shield;
  QTimer _successTimer;
};

}  // namespace ui
