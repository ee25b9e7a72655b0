#pragma once

#include "ui/clipboard.h"

#include <QStringList>

namespace uitest {

// A clipboard for tests, in place of the user's: installed while it lives,
// it keeps the text and records every write.
class FakeClipboard : public ui::Clipboard {
 public:
  FakeClipboard() { ui::Clipboard::setInstance(this); }
  ~FakeClipboard() override { ui::Clipboard::setInstance(nullptr); }
  FakeClipboard(const FakeClipboard &) = delete;
  FakeClipboard &operator=(const FakeClipboard &) = delete;

  QCoro::Task<> setText(QString text) override {
    _text = text;
    _writes.append(text);
    co_return;
  }
  QCoro::Task<std::optional<QString>> getText() override { co_return _text; }

  const QStringList &writes() const { return _writes; }
  void setContent(std::optional<QString> text) { _text = std::move(text); }

 private:
  std::optional<QString> _text;
  QStringList _writes;
};

}  // namespace uitest
