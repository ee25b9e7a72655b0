#pragma once

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QString>

#include <optional>

namespace ui {

// The clipboard the screens read and write. By default the system's
// (QClipboard); tests install a stand-in, since the real one belongs to the
// user's desktop.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual QCoro::Task<> setText(QString text) = 0;
  // None when the clipboard holds no text.
  virtual QCoro::Task<std::optional<QString>> getText() = 0;

  // The installed clipboard, else the system's.
  static Clipboard &instance();
  // Installs `clipboard` (not owned; nullptr goes back to the system's).
  static void setInstance(Clipboard *clipboard);
};

}  // namespace ui
