#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

namespace ui {

class CircularSpinner;

// The client's buttons, painted by us so they look the same everywhere. Each
// is a real QAbstractButton whose text (or, for an icon, the name it is made
// with) is its accessible name, so tests find it by its text and the demo drives it over
// the accessibility bus.

// What the three share: a pointing cursor, hover, keyboard focus, the tint of
// a hovered or pressed button, and a focus ring only after keyboard focus
// (Tab), not when a screen hands the focus over on opening.
class PaintedButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PaintedButton(QWidget *parent = nullptr);

 protected:
  bool showsFocusRing() const { return _keyboardFocus && hasFocus(); }
  QColor stateTint(const QColor &color) const;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;

 private:
  bool _keyboardFocus = false;
};

// A flat button with a coloured label: dialog actions, list links.
class TextButton : public PaintedButton {
  Q_OBJECT
 public:
  explicit TextButton(const QString &text, QWidget *parent = nullptr);
  void setColor(const QColor &color);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QColor _color;
};

// A button outlined with fully rounded ends and a centred label. While busy
// it shows a circular spinner instead of its label (the accessible name keeps
// the label); it stays enabled.
class OutlinedButton : public PaintedButton {
  Q_OBJECT
 public:
  explicit OutlinedButton(QWidget *parent = nullptr);

  void setLabel(const QString &label);
  QString label() const { return _label; }
  void setBusy(bool busy);
  bool isBusy() const { return _busy; }
  void setOutlineColor(const QColor &color);
  void setTextColor(const QColor &color);
  QColor outlineColor() const { return _outline; }
  QColor textColor() const { return _textColor; }
  void setOutlineWidth(double width);
  CircularSpinner *spinner() const { return _spinner; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  QString _label;
  bool _busy = false;
  QColor _outline;
  QColor _textColor;
  double _outlineWidth = 2;
  CircularSpinner *_spinner;
};

// An icon-only button (app bar actions): an icon from assets/icons in a
// round 48 px touch area, with an accessible name and no tooltip.
class IconButton : public PaintedButton {
  Q_OBJECT
 public:
  IconButton(const QString &iconName, const QString &accessibleName, QWidget *parent = nullptr);
  void setColor(const QColor &color);
  QString iconName() const { return _iconName; }
  QSize sizeHint() const override { return {48, 48}; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString _iconName;
  QColor _color;
};

}  // namespace ui
