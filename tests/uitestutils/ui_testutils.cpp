/*
 * Helpers for the widget suites. Window puts one widget into a top-level window with no margins,
 * shows it, and fails the test if the window is never exposed. click and pressKey send input
 * through the top-level window's QWindow, so Qt routes it as it would real input. buttonsNamed,
 * buttonNamed and shown find visible buttons. pngBytes, markupWithPicture and drawsColour make a
 * one-colour picture and look for that colour in a widget's grab. saveScreenshot writes a grab to
 * a PNG file.
 */
#include "ui_testutils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace uitest {

// The layout reparents `content` into `_window`, so the unique_ptr that destroys the window also
// destroys the content.
Window::Window(QWidget *content, QSize size) : _window(std::make_unique<QWidget>()), _content(content) {
  auto *layout = new QVBoxLayout(_window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  _window->resize(size);
  _window->show();
  if (!QTest::qWaitForWindowExposed(_window.get())) ADD_FAILURE() << "window not exposed";
}

Window::~Window() = default;

void click(QWidget *target) {
  QWidget *top = target->window();
  // mouseClick on a QWindow takes coordinates in that window, so the target's own centre is mapped
  // up to the top-level widget first.
  const QPoint at = target->mapTo(top, target->rect().center());
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

// Whatever widget is given, the key goes to its top-level window and then to that window's focus
// widget.
void pressKey(QWidget *anyInWindow, Qt::Key key) { QTest::keyClick(anyInWindow->window()->windowHandle(), key); }

QList<QAbstractButton *> buttonsNamed(const QWidget *root, const QString &name) {
  QList<QAbstractButton *> found;
  for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
    if ((b->text() == name || b->accessibleName() == name) && shown(b)) found << b;
  return found;
}

QAbstractButton *buttonNamed(const QWidget *root, const QString &name) {
  const QList<QAbstractButton *> found = buttonsNamed(root, name);
  return found.isEmpty() ? nullptr : found.first();
}

void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// isVisibleTo(window) ignores whether the window itself is shown, so a widget can count as shown
// before the window appears; a null widget is never shown.
bool shown(const QWidget *w) { return w && w->isVisibleTo(w->window()); }

QString saveScreenshot(QWidget *widget, const QString &name) {
  const QString dir = QStringLiteral(TAMSIK_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  // The screen suites also run under a Chinese system language.
  const bool chinese = QLocale::system().language() == QLocale::Chinese;
  // For example, "login" gives <dir>/login.png, or <dir>/login_zh.png under a Chinese system
  // language.
  const QString path =
      dir + QLatin1Char('/') + name + (chinese ? QStringLiteral("_zh") : QString()) + QStringLiteral(".png");
  if (!widget->grab().save(path)) ADD_FAILURE() << "cannot save " << path.toStdString();
  return path;
}

QByteArray pngBytes(QSize size, QColor color) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QString markupWithPicture(const QString &dir, QColor colour) {
  const QString path = dir + QStringLiteral("/picture.png");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(pngBytes(QSize(48, 48), colour)) < 0)
    ADD_FAILURE() << "cannot write " << path.toStdString();
  // The img width and height match the 48 x 48 PNG written above, so a rich-text label draws it at
  // its real size.
  return QStringLiteral("<img src=\"file://%1\" width=\"48\" height=\"48\"><b>bold</b>").arg(path);
}

bool drawsColour(QWidget *widget, QColor colour) {
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb wanted = colour.rgb();
  for (int y = 0; y < image.height(); ++y) {
    const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((line[x] & 0xFFFFFF) == (wanted & 0xFFFFFF)) return true;
  }
  return false;
}

}  // namespace uitest
