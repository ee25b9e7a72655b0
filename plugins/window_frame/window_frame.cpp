/*
 * Sends each window-frame request as a method call on a fresh channel object bound to
 * kWindowFrameChannel. Sizes become window_geometry maps and alignment enumerators become their
 * wire names. Setters hand back the task from callFrame, which awaits the call and drops any
 * answer; size() and isVisible() await the answer and convert it. doWhenWindowReady starts a task
 * nobody awaits: it waits for the native side's windowReady answer, then runs the hook, or logs
 * and skips the hook when that call throws. appWindow() returns one function-local AppWindow,
 * which keeps no state of its own.
 */
#include "window_frame.h"

#include <plugins/window_geometry.h>

#include <engine/method_channel.h>

#include <QLoggingCategory>

#include <exception>

namespace plugins {

namespace {

Q_LOGGING_CATEGORY(lcWindowFrame, "tamsik.plugins.window_frame")

engine::MethodChannel frameChannel() { return engine::MethodChannel(QString::fromLatin1(kWindowFrameChannel)); }

// The answer of the call is discarded, so every setter built on this completes with no value; an
// exception from the channel fails the returned task.
QCoro::Task<> callFrame(QString method, QVariant arguments = {}) {
  co_await frameChannel().invokeMethod(std::move(method), std::move(arguments));
}

// The answer's value is not checked: any reply that arrives without throwing lets the hook run.
QCoro::Task<> whenReady(std::function<void()> hook) {
  try {
    co_await frameChannel().invokeMethod(QString::fromLatin1(kWindowReadyMethod));
  } catch (const std::exception &e) {
    // A std::exception from the ready call ends the task here, so the hook never runs and the
    // caller gets no error, only this warning.
    qCWarning(lcWindowFrame) << "the window-ready hook will not run:" << e.what();
    co_return;
  }
  hook();
}

}  // namespace

void WindowFrame::doWhenWindowReady(std::function<void()> hook) {
  // Nobody awaits this task: it ends by itself, its failure logged above.
  whenReady(std::move(hook));
}

const AppWindow &WindowFrame::appWindow() {
  static const AppWindow window;
  return window;
}

QCoro::Task<> AppWindow::setMinSize(QSize size) const {
  return callFrame(QString::fromLatin1(kFrameSetMinSizeMethod), window_geometry::sizeToMap(size));
}

QCoro::Task<> AppWindow::setMaxSize(QSize size) const {
  return callFrame(QString::fromLatin1(kFrameSetMaxSizeMethod), window_geometry::sizeToMap(size));
}

QCoro::Task<> AppWindow::setSize(QSize size) const {
  return callFrame(QString::fromLatin1(kFrameSetSizeMethod), window_geometry::sizeToMap(size));
}

QCoro::Task<QSize> AppWindow::size() const {
  // sizeFromMap throws PlatformException bad_args when the answer lacks a numeric width or height
  // in range, which fails this task instead of returning a size.
  const QVariant answer = co_await frameChannel().invokeMethod(QString::fromLatin1(kFrameGetSizeMethod));
  co_return window_geometry::sizeFromMap(answer);
}

QCoro::Task<> AppWindow::setAlignment(WindowAlignment alignment) const {
  const QVariantMap arguments{
      {QString::fromLatin1(kAlignmentArgument), QString::fromLatin1(kAlignmentNames[int(alignment)])}};
  return callFrame(QString::fromLatin1(kFrameSetAlignmentMethod), arguments);
}

QCoro::Task<> AppWindow::setTitle(QString title) const {
  return callFrame(QString::fromLatin1(kFrameSetTitleMethod), title);
}

QCoro::Task<> AppWindow::show() const { return callFrame(QString::fromLatin1(kFrameShowMethod)); }
QCoro::Task<> AppWindow::hide() const { return callFrame(QString::fromLatin1(kFrameHideMethod)); }
QCoro::Task<> AppWindow::close() const { return callFrame(QString::fromLatin1(kFrameCloseMethod)); }

QCoro::Task<bool> AppWindow::isVisible() const {
  const QVariant answer = co_await frameChannel().invokeMethod(QString::fromLatin1(kFrameIsVisibleMethod));
  co_return answer.toBool();
}

}  // namespace plugins
