#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace ui {

// A handle on where the keyboard focus goes. A node attached to a field
// gives that field the focus; a node attached to nothing takes the focus
// away from every field when asked for it (it becomes the primary focus and
// the keyboard goes nowhere). Screens move the focus between their fields
// with nodes: submitting one field asks the next field's node for the focus.
class FocusNode : public QObject {
  Q_OBJECT
 public:
  explicit FocusNode(QObject *parent = nullptr);
  ~FocusNode() override;

  void attach(QWidget *field);
  QWidget *field() const { return _field; }

  // Gives the focus to the field, or, for a node without one, takes it away
  // from whatever holds it in `context`'s window (every window without one).
  void requestFocus(QWidget *context = nullptr);
  void unfocus();
  bool hasFocus() const;

  // The node that last took the focus without a field, while no field has
  // taken it since.
  static FocusNode *primaryUnattached();

 private:
  QPointer<QWidget> _field;
};

}  // namespace ui
