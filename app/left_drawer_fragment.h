#pragma once

#include "bean/login_info.h"
#include "ui/buttons.h"
#include "ui/state.h"
#include "ui/view.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace ui {
class PlainLabel;
}

// The main screen's side menu: the account and five items (sign in or out,
// the pay page, the route, a review request, contact by e-mail). The main
// screen's drawer slot builds a new LeftDrawer at each opening and drops it
// when the menu closes, so every opening shows the store of that moment.
class LeftDrawer : public QWidget {
  Q_OBJECT
 public:
  // What the menu needs from the screen that holds it.
  struct Seams {
    // The sign-in page to push; empty (or a null page): nothing is pushed.
    std::function<QWidget *()> loginPage;
    // Runs once the stored account has been removed, so the screen forgets
    // it too.
    std::function<void()> signedOut;
  };
  class Content;
  class Item;

  static constexpr char kPageStorageKey[] = "LeftDrawer";
  // The page storage entry (ui::Route) of a review requested during this run.
  static constexpr char kReviewEntry[] = "inAppJump2Review";

  explicit LeftDrawer(Seams seams = {}, QWidget *parent = nullptr);

  Content *content() const { return _content; }

  // The pay page link for an account: its account link (token and e-mail),
  // then platform, version and version code as query fields.
  static QString payLink(const QString &payUrl, const QString &token, const QString &email, const QString &platform);

 private:
  Content *_content;
};

// One row of the menu: an icon from assets/icons and a title; its title is
// its accessible name. Without an icon it is a plain option row.
class LeftDrawer::Item : public ui::PaintedButton {
  Q_OBJECT
 public:
  Item(QString iconName, QWidget *parent = nullptr);
  QString iconName() const { return _iconName; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString _iconName;
};

class LeftDrawer::Content : public ui::View {
  Q_OBJECT
 public:
  class State;

  explicit Content(Seams seams, QWidget *parent = nullptr);

  State *state() const { return _state; }

  // The widgets, for tests and screenshots.
  QLabel *titleLabel() const { return _title; }
  QLabel *accountLabel() const;
  Item *accountItem() const { return _accountItem; }
  Item *premiumItem() const { return _premiumItem; }
  Item *routeItem() const { return _routeItem; }
  Item *reviewItem() const { return _reviewItem; }
  Item *contactItem() const { return _contactItem; }

 protected:
  void build() override;
  void showEvent(QShowEvent *event) override;

 private:
  Content(State *state, QWidget *parent);

  State *_state;
  bool _dependenciesRead = false;
  QLabel *_title;
  ui::PlainLabel *_account;
  Item *_accountItem;
  Item *_premiumItem;
  Item *_routeItem;
  Item *_reviewItem;
  Item *_contactItem;
};

class LeftDrawer::Content::State : public ui::State {
  Q_OBJECT
 public:
  explicit State(Seams seams, QObject *parent = nullptr);

  // A review was already requested during this run (from page storage).
  bool reviewFlag = false;
  // Set at every build from the catalogue.
  QString mailSubject;
  QString mailBody;

  // Read from the store at every build.
  std::optional<LoginInfo> account;
  std::optional<QString> payUrl;
  QString route;

  // The menu's content (the view sets it): dialogs, pages and the drawer
  // are found from it.
  QPointer<QWidget> context;
  Seams seams;

  // Reads the review flag from page storage.
  void didChangeDependencies();
  // Reads the account, the pay page address and the route.
  void readStore();

  // The items.
  void accountTapped();
  void premiumTapped();
  void routeTapped();
  void reviewTapped();
  void contactTapped();

  // Asks, then removes the stored account and closes the menu.
  QCoro::Task<> logout();
  // The route dialog: the chosen route is stored (not waited for); the menu
  // closes in every case.
  QCoro::Task<> changeRoute(QPointer<QWidget> context);
  // Asks, then opens the mail link to the support address. Uses nothing of
  // the menu after its first step: the menu is closing meanwhile.
  static QCoro::Task<> contactUsByEmail(QPointer<QWidget> context, QString subject, QString body);

  // Closes the drawer that holds `context`.
  static void closeMenu(const QWidget *context);

 Q_SIGNALS:
  // The review request got its reply (the flag is stored when the menu's
  // content was still there).
  void reviewAnswered();
};
