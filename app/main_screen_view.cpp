// The view's side of the main screen's steps (main_screen_view.h).
#include "main_screen_view.h"

#include "generated/l10n.h"
#include "main_screen_state.h"
#include "screen_support.h"
#include "store/shared_preference_util.h"
#include "ui/dialog_host.h"
#include "ui/loading_overlay.h"
#include "ui/shell.h"
#include "ui/snack_bar.h"
#include "utils/guard.h"

#include <QWidget>

#include <stdexcept>

namespace mainscreen::view {

namespace {

// The process-wide store; before the root view has made it, a failure of
// the step that needs it.
SharedPreferenceUtil &store() {
  // A missing store throws, so the awaited step that needs it fails instead of dereferencing null.
  SharedPreferenceUtil *instance = SharedPreferenceUtil::getInstance();
  if (!instance) throw std::runtime_error("the preference store is not made yet");
  return *instance;
}

// A gone screen, or one whose view has not set its frame yet, gives no frame, so each helper below
// falls back or does nothing.
QWidget *frameOf(const Screen &screen) { return screen ? screen->scaffoldKey.data() : nullptr; }

}  // namespace

S texts(Screen screen) { return messagesOf(frameOf(screen)); }

std::optional<Locale> shellLocale(Screen screen) {
  if (ui::Shell *shell = ui::Shell::of(frameOf(screen))) return shell->locale();
  return std::nullopt;
}

QCoro::Task<std::optional<bool>> askNotifications(Screen screen) {
  ui::DialogHost *host = ui::DialogHost::of(frameOf(screen));
  // Without a dialog host above the frame, no question is asked and the answer is none.
  if (!host) co_return std::nullopt;
  const S s = texts(screen);
  const ui::DialogSpec spec = okCancelDialog(*host, s, s.notification(), s.allowAppSendNotification());
  const std::optional<bool> answer = co_await host->showDialog(spec);
  co_return answer;
}

QCoro::Task<std::optional<bool>> askPrivacyConsent(Screen self) {
  ui::DialogHost *host = ui::DialogHost::of(frameOf(self));
  if (!host) co_return std::nullopt;
  const S s = texts(self);
  ui::DialogSpec spec;
  spec.title = s.privacyPolicy();
  spec.content = s.privacyContent();
  spec.scrollableContent = true;
  spec.barrierDismissible = false;
  // The actions may run after this frame has moved on. They hold guarded pointers and check both
  // the screen and the host before touching either.
  QPointer<ui::DialogHost> hostRef = host;
  const ui::DialogAction agree{s.agree(), [self, hostRef] {
                                 // Storing the consent is not awaited, and the dialog closes with
                                 // true straight after it.
                                 fireAndForget(store().setAgreePrivacy());
                                 if (self) self->privacyDialogContext = nullptr;
                                 if (hostRef) hostRef->closeTopmost(true);
                               }};
  const ui::DialogAction refuse{s.cancel(), [self, hostRef] {
                                  if (self) self->privacyDialogContext = nullptr;
                                  if (hostRef) hostRef->closeTopmost(false);
                                }};
  spec.actions = {agree, refuse};
  // The dialog is shown before the context is recorded, so the host's topmost dialog is this one
  // when privacyDialogContext takes it.
  QCoro::Task<std::optional<bool>> shown = host->showDialog(spec);
  if (self) self->privacyDialogContext = host->topmostDialog();
  const std::optional<bool> answer = co_await std::move(shown);
  // The context is cleared again after the answer, which also covers a close that went through
  // neither action.
  if (self) self->privacyDialogContext = nullptr;
  co_return answer;
}

void showPaymentSuccess(Screen screen, std::chrono::milliseconds duration) {
  if (ui::LoadingOverlay *overlay = ui::LoadingOverlay::of(frameOf(screen)))
    overlay->showSuccess(texts(screen).paymentSuccessful(), duration);
}

void showMessage(Screen screen, QString text, std::chrono::milliseconds duration) {
  QWidget *frame = frameOf(screen);
  // When the frame or its snack bar host is missing, the message is dropped quietly.
  if (!frame) return;
  ui::SnackBarHost *host = ui::SnackBarHost::of(frame);
  if (!host) return;
  ui::SnackBar bar;
  bar.content = std::move(text);
  bar.duration = duration;
  host->showSnackBar(bar);
}

}  // namespace mainscreen::view
