#pragma once

#include <QString>

#include <memory>

// The growable text buffer through which sign-in, sign-up, the candidate-list
// request and the core-profile request report the backend's error text. The
// caller creates it empty, passes it (copies share one text, so passing by
// value into a coroutine is safe) and reads it once the operation's future
// has completed.
class ErrorTextBuffer {
 public:
  ErrorTextBuffer() : _text(std::make_shared<QString>()) {}
  explicit ErrorTextBuffer(const QString &initial) : _text(std::make_shared<QString>(initial)) {}

  QString toString() const { return *_text; }
  bool isEmpty() const { return _text->isEmpty(); }
  bool contains(const QString &word) const { return _text->contains(word); }

  void clear() { _text->clear(); }
  void write(const QString &text) { _text->append(text); }

 private:
  std::shared_ptr<QString> _text;
};
