#pragma once

// What the main screen's state asks of its view: texts in the screen's
// language, the questions the start-up asks, the payment notice and short
// messages. Declared here, without a widget header, so the state's steps
// (main_screen_state.h) stay free of widgets; defined beside the view
// (main_screen_view.cpp).

#include "main_screen_parts.h"
#include "utils/locale.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QString>

#include <chrono>
#include <optional>

class S;

namespace mainscreen::view {

// The messages in the language of the screen's frame (the defaults without
// one).
S texts(Screen screen);
// The shell's locale around the screen's frame, if it has one.
std::optional<Locale> shellLocale(Screen screen);
// The notification question: true on OK; none when there is no dialog host
// to ask in.
QCoro::Task<std::optional<bool>> askNotifications(Screen screen);
// The privacy-consent dialog (not dismissible): true when agreed (and
// stored), false when refused, none when closed without an answer or when
// there is no dialog host. The screen's privacyDialogContext is the dialog
// while it is open.
QCoro::Task<std::optional<bool>> askPrivacyConsent(Screen screen);
// The loading overlay's success notice for a payment.
void showPaymentSuccess(Screen screen, std::chrono::milliseconds duration);
// A short message on the screen's frame; nothing without one.
void showMessage(Screen screen, QString text, std::chrono::milliseconds duration);

}  // namespace mainscreen::view
