#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace ui {

// While active, drops every user-input event (mouse, wheel, keys, touch,
// context menu) sent to a widget inside `area`, except to widgets inside
// the one `allowed()` names. Modal routes and the loading overlay use it so
// that what they cover gets no input, the keyboard included (a covered
// button that still had the focus would otherwise take Space or Enter).
class InputShield : public QObject {
  Q_OBJECT
 public:
  InputShield(QWidget *area, std::function<QWidget *()> allowed, QObject *parent = nullptr);
  ~InputShield() override;

  void setActive(bool active);
  bool isActive() const { return _active; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QPointer<QWidget> _area;
  std::function<QWidget *()> _allowed;
  bool _active = false;
};

}  // namespace ui
