/*
 * Keeps each English text in one place for two users. The English table expands both X-macro lists
 * into entries, while S expands only the shown list into one getter per key, passing the English
 * text as the fallback. An entry is X(key, text): key is a bare identifier that becomes the lookup
 * name and, for shown messages, the getter's name; text is a string literal, possibly joined from
 * adjacent literals or from another macro. A new shown entry adds a getter and an English entry
 * together. The Chinese table keeps its own list, so a new key needs an entry there too.
 */
#pragma once

// English texts of the catalogue: the English table's texts and the texts
// built into the getters of S, from this one list. The two messages that take
// a number (httpsHandshakeTs, reviewMsg) are functions of the tables.

#define TAMSIK_PRIVACY_CONTENT_EN                                                                       \
  "To ensure the application running, the following information will be collected:\n"                   \
  "1. Region and language information\n"                                                                \
  "The data will be used to display server information in the local language\n"                         \
  "2. Phone model and device name\n"                                                                    \
  "The data will be used to analyze user distribution and error logs and prevent malicious use of the " \
  "app\n"                                                                                               \
  "3. System version number\n"                                                                          \
  "The data will be used to analyze user distribution and error logs \n"                                \
  "4. Device uuid\n"                                                                                    \
  "Used to count the effectiveness of advertising attribution\n"                                        \
  "5. Device idfa\n"                                                                                    \
  "This identifier will be used to deliver personalized ads to you.\n"                                  \
  "6.IP address and geographic location information\n"                                                  \
  "Assign the best server according to the user's geographic location and network conditions\n"

// Messages that the program shows: key, English text.
#define TAMSIK_SHOWN_MESSAGES_EN(X)                                                                           \
  X(agree, "Agree")                                                                                           \
  X(allowAppSendNotification, "Allow app send notification")                                                  \
  X(bypassChina, "Smart routing")                                                                             \
  X(cancel, "Cancel")                                                                                         \
  X(checkEmailAddress, "Check email address")                                                                 \
  X(confirmation, "Confirmation")                                                                             \
  X(connect, "Connect")                                                                                       \
  X(connected, "Connected")                                                                                   \
  X(contactUs, "Contact Us")                                                                                  \
  X(copyDownloadUrl2Clipboard, "Copy download url to clipboard")                                              \
  X(copyTerminalCommand, "Copy terminal proxy command")                                                       \
  X(creatingAccount, "Creating account")                                                                      \
  X(disconnect, "Disconnect")                                                                                 \
  X(emailAddress, "Email Address")                                                                            \
  X(emailBody, "Describe problems\n\nExpected result\n\nPhone model and system version\n\nNetwork operators") \
  X(emailSubject, "Quellory Help Center")                                                                     \
  X(existingAccount, "Existing")                                                                              \
  X(exit, "Exit")                                                                                             \
  X(forgotPassword, "Forgot Password?")                                                                       \
  X(goPremium, "Go Premium")                                                                                  \
  X(keepAlwaysOff, "Keep always off")                                                                         \
  X(keepAlwaysOn, "Keep always on")                                                                           \
  X(keepConnection, "Keep connection")                                                                        \
  X(location, "Location")                                                                                     \
  X(logging, "Logging")                                                                                       \
  X(login, "LOGIN")                                                                                           \
  X(loginFailed, "Login failed")                                                                              \
  X(loginFirst, "Please login first")                                                                         \
  X(loginOrRegister, "Login/Register")                                                                        \
  X(loginSuccess, "Login success")                                                                            \
  X(logout, "logout")                                                                                         \
  X(mainTitle, "Tamsik")                                                                                      \
  X(message, "Message")                                                                                       \
  X(networkAnalytics, "Network Analytics")                                                                    \
  X(networkErrorResetVPN, "Network error,try reset vpn setting")                                              \
  X(newAccount, "New")                                                                                        \
  X(newVersion, "New version is coming")                                                                      \
  X(notification, "Notification")                                                                             \
  X(ok, "Ok")                                                                                                 \
  X(password, "Password")                                                                                     \
  X(passwordIncorrect, "Password incorrect")                                                                  \
  X(paymentSuccessful, "Payment Successful")                                                                  \
  X(privacyContent, TAMSIK_PRIVACY_CONTENT_EN)                                                                \
  X(privacyPolicy, "Privacy Policy")                                                                          \
  X(renewPremium, "Renew Premium")                                                                            \
  X(review, "Review")                                                                                         \
  X(route, "Route")                                                                                           \
  X(routeAll, "Proxy all")                                                                                    \
  X(routeMode, "Route mode")                                                                                  \
  X(shareApp2Friends, "Share app to friends")                                                                 \
  X(show, "Show")                                                                                             \
  X(signUp, "SIGN UP")                                                                                        \
  X(testingConnection, "Testing connection")                                                                  \
  X(tips, "Tips")                                                                                             \
  X(update, "Update")                                                                                         \
  X(useVPNOnOtherPlatform, "Use VPN on more platforms")                                                       \
  X(virtualLocation, "Virtual Location")                                                                      \
  X(vpnDisconnect, "VPN testing timeout")                                                                     \
  X(vpnReconnect, "Disconnect the VPN connection and reconnect to a faster server")                           \
  X(waitingResponse, "Waiting for response")

// Messages in the tables that nothing shows (no getter).
#define TAMSIK_HIDDEN_MESSAGES_EN(X)                                                                  \
  X(appWillUseIdfa, "Application would like to use idfa")                                             \
  X(idfaDesc,                                                                                         \
    "The app would like permission to track you across apps and websites owned by other companies.\n" \
    "This identifier will be used to deliver personalized ads to you.")                               \
  X(quelloryAllProduct, "Quellory all products")                                                      \
  X(share, "Share")                                                                                   \
  X(supportPlatform, "Support platform")                                                              \
  X(watchAdAccelerated, "Watching a video ad will get accelerated")

// The English table's m0 and S::httpsHandshakeTs both expand this, so the table text and the
// fallback text stay identical. The argument must already be a QString because it is joined with
// QString operator+; callers pass QVariant::toString(). For 120 the result is "HTTPS handshake
// took 120 ms", and an empty QVariant gives "HTTPS handshake took  ms". The argument is
// parenthesised and the whole expression wrapped, so it can sit inside larger expressions without
// precedence surprises.
#define TAMSIK_HTTPS_HANDSHAKE_EN(ms) (QStringLiteral("HTTPS handshake took ") + (ms) + QStringLiteral(" ms"))
// This is shared the same way by m1 and S::reviewMsg. The minutes value, already converted to
// QString, sits between two literal pieces, and the rating question follows on a new line. For 30
// the text reads "VPN is running 30 minutes.", then a line break, then the question. Changing the
// wording here changes both the English table and the getter's fallback at once, since both expand
// this macro.
#define TAMSIK_REVIEW_MSG_EN(minutes)                                              \
  (QStringLiteral("VPN is running ") + (minutes) + QStringLiteral(" minutes.\n") + \
   QStringLiteral("Want to give us a 5 star rating right away?"))
