/*
 * Captures Qt log messages through a static handler that reaches the live capture via a file-level
 * pointer. Each capture saves the handler it replaced and puts it back when destroyed.
 */
#include "dev_log_capture.h"

#include <cstring>

namespace testutils {

namespace {
DevLogCapture *g_capture = nullptr;
}

DevLogCapture::DevLogCapture(QString category) : _category(std::move(category)) {
  g_capture = this;
  _previous = qInstallMessageHandler(&DevLogCapture::handle);
}

// Delegates with an empty category; _all then makes every category wanted.
DevLogCapture::DevLogCapture(AllMessages) : DevLogCapture() { _all = true; }

DevLogCapture::~DevLogCapture() {
  qInstallMessageHandler(_previous);
  g_capture = nullptr;
}

bool DevLogCapture::contains(const QString &text) const {
  for (const QString &message : _messages) {
    if (message.contains(text)) return true;
  }
  return false;
}

void DevLogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  DevLogCapture *capture = g_capture;
  if (!capture) return;
  const QString category = context.category ? QString::fromUtf8(context.category) : QString();
  // With no category named, any category starting with "tamsik." is wanted; otherwise only an
  // exact match is. A "tamsik.http" message goes on to the previous handler when the capture names
  // "tamsik.core". Wanted messages are kept and not passed on.
  const bool wanted = capture->_all || (capture->_category.isEmpty() ? category.startsWith(QLatin1String("tamsik."))
                                                                     : category == capture->_category);
  if (wanted) {
    capture->_messages << message;
    return;
  }
  if (capture->_previous) capture->_previous(type, context, message);
}

}  // namespace testutils
