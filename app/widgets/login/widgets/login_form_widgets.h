#pragma once

#include "ui/buttons.h"
#include "ui/style.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLineEdit;
class QVBoxLayout;

namespace login {

class FilteredLineEdit;

// The eye of a hidden field: an open eye while the text is hidden, a
// struck-out one while it shows.
class EyeButton : public ui::PaintedButton {
  Q_OBJECT
 public:
  explicit EyeButton(QWidget *parent = nullptr);
  void setTextHidden(bool hidden);
  QString iconName() const { return _iconName; }
  QSize sizeHint() const override { return {44, 44}; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString _iconName;
};

// The forms' pieces: the white card of fields, one field row (icon, field,
// optional eye), the gradient button and the underlined link.

// A white card with corner radius 8 and a shadow of elevation 2; the rows
// are stacked with dividers between them.
class FormCard : public QWidget {
  Q_OBJECT
 public:
  explicit FormCard(QWidget *parent = nullptr);
  void addRow(QWidget *row);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  int _rows = 0;
};

// One field of a card: the icon, then the field with its hint, then the eye
// (for hidden fields).
class FieldRow : public QWidget {
  Q_OBJECT
 public:
  FieldRow(const QString &iconName, bool withEye, QWidget *parent = nullptr);
  FilteredLineEdit *field() const { return _field; }
  EyeButton *eye() const { return _eye; }
  // The eye shows an open eye while hidden, a struck-out one while shown.
  // (Not QWidget::setHidden: the row itself stays.)
  void setTextHidden(bool hidden);

 private:
  FilteredLineEdit *_field;
  EyeButton *_eye = nullptr;
};

// The forms' main button: rounded, an orange-to-pink gradient, white bold
// caption.
class GradientButton : public ui::PaintedButton {
  Q_OBJECT
 public:
  explicit GradientButton(QWidget *parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
};

// A caption of the tab bar: its text alone, in a colour, without any press
// or hover highlight.
class CaptionButton : public ui::PaintedButton {
  Q_OBJECT
 public:
  explicit CaptionButton(QWidget *parent = nullptr);
  void setColor(const QColor &color);
  QColor color() const { return _color; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QColor _color = ui::colors::loginInk;
};

// A flat, underlined white text link.
class LinkButton : public ui::PaintedButton {
  Q_OBJECT
 public:
  explicit LinkButton(QWidget *parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
};

// A form page's top: below a 23-pixel margin, the 300-wide card with the
// e-mail row and `passwordRows` password rows (with eyes), then the main
// button, both centred. The page adds the rest to `column`.
struct FormPage {
  QVBoxLayout *column;
  FormCard *card;
  QList<FieldRow *> rows;  // the e-mail row first
  GradientButton *button;
};
FormPage layOutFormPage(QWidget *page, int passwordRows);

}  // namespace login
