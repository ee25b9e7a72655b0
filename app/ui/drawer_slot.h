#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace ui {

class InputShield;

// A page's side menu slot: a panel that slides over the page from its left
// edge, with a barrier over the rest. Make it a child of the page; it covers
// the page while open and is hidden while closed. Because it lives in the
// page, a page pushed from the menu covers it, and a dialog opened from it is
// above it.
//
// The content is built anew at each open (the builder) and dropped when the
// menu closes, so every opening shows the state of that moment. A tap on the
// barrier or Escape closes it; closed() follows every close. While it is
// open the page under it gets no input.
//
// isOpen() and content() say what it holds; its barrier carries the object
// name of ui::ModalBarrier.
class DrawerSlot : public QWidget {
  Q_OBJECT
 public:
  using Builder = std::function<QWidget *()>;
  static constexpr int kMaxWidth = 304;

  explicit DrawerSlot(QWidget *page);

  void setContentBuilder(Builder builder) { _builder = std::move(builder); }
  void open();
  void close();
  bool isOpen() const { return _open; }
  QWidget *content() const { return _content; }

 Q_SIGNALS:
  void opened();
  void closed();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  int panelWidth() const;

  Builder _builder;
  QWidget *_panel;
  InputShield *_shield;
  QPointer<QWidget> _content;
  bool _open = false;
};

}  // namespace ui
