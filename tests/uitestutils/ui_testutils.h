#pragma once

#include <QAbstractButton>
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

namespace uitest {

// A top-level window of the client's size (420 x 840) holding one widget
// that fills it, shown on the offscreen platform and exposed.
class Window {
 public:
  explicit Window(QWidget *content, QSize size = {420, 840});
  ~Window();
  QWidget *window() const { return _window.get(); }
  QWidget *content() const { return _content; }

 private:
  std::unique_ptr<QWidget> _window;
  QWidget *_content;
};

// A left click at the centre of `target`, delivered to its window as the
// platform delivers input, so whatever lies on top at that point gets it.
void click(QWidget *target);
// A key press and release sent to the window (to the focused widget).
void pressKey(QWidget *anyInWindow, Qt::Key key);

// The visible buttons below `root` whose text or accessible name is `name`.
QList<QAbstractButton *> buttonsNamed(const QWidget *root, const QString &name);
QAbstractButton *buttonNamed(const QWidget *root, const QString &name);
// Whether `w` would show when its window shows (not hidden itself nor by an
// ancestor below the window).
bool shown(const QWidget *w);

// Runs the deletions that deleteLater() queued (a test's waits that only
// process events leave them pending).
void flushDeletes();

// A PNG file of one colour, as an image server would send it.
QByteArray pngBytes(QSize size, QColor color);

// Markup that a rich-text label would draw as a picture and bold text: an
// <img> of a local PNG of `colour` (written into the folder `dir`), then a
// <b> element. A plain-text label shows it character for character.
QString markupWithPicture(const QString &dir, QColor colour);
// A colour no screen uses, for the picture of markupWithPicture.
inline const QColor kMarkupColour{0x12, 0xFE, 0x34};
// Whether some pixel of what `widget` draws is `colour`.
bool drawsColour(QWidget *widget, QColor colour);

// Renders `widget` into <build>/screenshots/<name>.png (with "_zh" added
// under a Chinese system language); the file's path.
QString saveScreenshot(QWidget *widget, const QString &name);

}  // namespace uitest
