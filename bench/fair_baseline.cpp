// The fair reference of launcher_bench and connected_bench: what any Qt
// Widgets client of this kind carries before its own logic. A window of the
// launcher's size with labels in the three Work Sans faces and one drawing,
// linking Qt Network, WebSockets and Svg; once shown it makes one TLS request
// through a QNetworkAccessManager, keeps a QWebSocket open, and shows a tray
// icon with its menu.
//
//   fair_baseline <https URL> <ws URL>
//
// On standard error: "tamsik: window shown", "tamsik: first frame painted",
// then "tamsik: baseline ready" once the reply has come and the socket is
// open (or "tamsik: baseline failed: ..."). The servers are launcher_bench's
// (their certificate is its own, so the request accepts it).
#include "first_frame.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWebSocket>

#include <cstdio>

namespace {

const QString kAssets = QStringLiteral(TAMSIK_BENCH_ASSETS_DIR);

void say(const char *line) {
  std::fprintf(stderr, "tamsik: %s\n", line);
  std::fflush(stderr);
}

class Window : public QWidget {
 protected:
  void showEvent(QShowEvent *event) override {
    QWidget::showEvent(event);
    if (_shown) return;
    _shown = true;
    say("window shown");
  }

 private:
  bool _shown = false;
};

QLabel *label(const QString &text, const QString &family, int weight, int pixelSize, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  QFont font(family);
  font.setWeight(QFont::Weight(weight));
  font.setPixelSize(pixelSize);
  l->setFont(font);
  return l;
}

QPixmap drawing(const QString &file, int size) {
  QSvgRenderer renderer(file);
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  return pixmap;
}

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: %s <https URL> <ws URL>\n", argv[0]);
    return 2;
  }
  QString family;
  for (const char *face : {"WorkSansMedium", "WorkSansSemiBold", "WorkSansBold"}) {
    const int id = QFontDatabase::addApplicationFont(kAssets + QStringLiteral("/fonts/%1.ttf").arg(face));
    if (id >= 0 && family.isEmpty()) family = QFontDatabase::applicationFontFamilies(id).value(0);
  }

  Window window;
  window.setWindowTitle(QStringLiteral("Tamsik"));
  window.setFixedSize(420, 840);
  auto *layout = new QVBoxLayout(&window);
  auto *picture = new QLabel(&window);
  picture->setPixmap(drawing(kAssets + QStringLiteral("/icons/menu.svg"), 24));
  layout->addWidget(picture);
  layout->addWidget(label(QStringLiteral("Tamsik"), family, QFont::Bold, 32, &window));
  layout->addWidget(label(QStringLiteral("Location"), family, QFont::DemiBold, 24, &window));
  layout->addWidget(label(QStringLiteral("Disconnected"), family, QFont::Medium, 14, &window));
  layout->addStretch(1);
  // What the client does once its window is up, after the first frame.
  QSystemTrayIcon tray(QIcon(kAssets + QStringLiteral("/images/AppIcon.png")));
  QMenu menu;
  QNetworkAccessManager manager;
  QWebSocket socket;
  bool replied = false, open = false;
  const auto readyIfDone = [&] {
    if (replied && open) say("baseline ready");
  };
  const auto afterFirstFrame = [&] {
    menu.addAction(QStringLiteral("Show window"));
    QMenu *keep = menu.addMenu(QStringLiteral("Keep connection"));
    keep->addAction(QStringLiteral("On"));
    keep->addAction(QStringLiteral("Off"));
    menu.addAction(QStringLiteral("Copy terminal command"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Exit"), &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.setToolTip(QStringLiteral("Tamsik"));
    tray.show();

    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(args[1])));
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply] { reply->ignoreSslErrors(); });
    QObject::connect(reply, &QNetworkReply::finished, &app, [&, reply] {
      reply->deleteLater();
      if (reply->error() != QNetworkReply::NoError) {
        std::fprintf(stderr, "tamsik: baseline failed: %s\n", qPrintable(reply->errorString()));
        return;
      }
      reply->readAll();
      replied = true;
      readyIfDone();
    });
    QObject::connect(&socket, &QWebSocket::connected, &app, [&] {
      open = true;
      readyIfDone();
    });
    socket.open(QUrl(args[2]));
  };
  bench::reportFirstFrame(&window, afterFirstFrame);
  window.show();
  return app.exec();
}
