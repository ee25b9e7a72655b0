/*
 * Gives the screens one Clipboard: the installed one when set, else a function-local system
 * clipboard that wraps QGuiApplication::clipboard(). Both of its tasks finish without waiting.
 */
#include "ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ui {

namespace {

class SystemClipboard : public Clipboard {
 public:
  QCoro::Task<> setText(QString text) override {
    if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    co_return;
  }
  QCoro::Task<std::optional<QString>> getText() override {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) co_return std::nullopt;
    const QString text = clipboard->text();
    // Only a null text counts as none; an empty text that is not null is still returned.
    if (text.isNull()) co_return std::nullopt;
    co_return text;
  }
};

// Not owned here; setInstance(nullptr) falls back to the system clipboard.
Clipboard *installed = nullptr;

}  // namespace

Clipboard &Clipboard::instance() {
  static SystemClipboard system;
  return installed ? *installed : system;
}

void Clipboard::setInstance(Clipboard *clipboard) { installed = clipboard; }

}  // namespace ui
