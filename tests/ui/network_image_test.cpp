// The network image service with its disk cache against a local HTTP
// server, the paged view and its controller, and focus nodes.
#include "ui/focus_node.h"
#include "ui/network_image.h"
#include "ui/paged_view.h"

#include <engine/engine.h>
#include <plugins/paths/paths_channel.h>
#include <plugins/paths/platform/paths_plugin.h>
#include <plugins/sqlite/platform/sqlite_plugin.h>
#include <plugins/sqlite/sqlite_database.h>
#include <testutils/scripted_http_server.h>
#include <testutils/testutils.h>
#include <uitestutils/ui_testutils.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testutils::wait;
using testutils::waitUntil;

namespace {

// Each test gets a fresh platform with the paths and SQLite plug-ins registered, a scripted local
// HTTP server, and a cache that is reset both before the test and after it.
class NetworkImageTest : public ::testing::Test {
 protected:
  NetworkImageTest()
      : server([this](const testutils::HttpRequest &request) {
          const QByteArray path = request.path();
          if (path == "/red.png") return testutils::ScriptedReply::full(200, red);
          if (path == "/text") return testutils::ScriptedReply::full(200, "<html>not an image</html>");
          if (path == "/missing.png") return testutils::ScriptedReply::full(404, "none");
          if (path == "/truncated.png") return testutils::ScriptedReply::full(200, red.left(red.size() / 2));
          // The reply is built from the red picture followed by 4096-byte filler chunks paced a
          // millisecond apart. It is used with a lowered byte bound, so the download outgrows it.
          if (path == "/endless.png")
            return testutils::ScriptedReply::stream(red, std::nullopt, QByteArray(4096, 'x'),
                                                    std::chrono::milliseconds(1));
          if (path == "/closed.png") return testutils::ScriptedReply::close();
          if (path.startsWith("/huge/")) return testutils::ScriptedReply::full(200, hugePng());
          if (path.startsWith("/large/")) return testutils::ScriptedReply::full(200, large);
          // Any path not listed above gets a 404.
          return testutils::ScriptedReply::full(404);
        }) {
    // Resetting before the plug-ins are registered keeps a cache from an earlier test from serving
    // this test's addresses.
    ui::NetworkImageCache::resetForTesting();
    registerPlugins();
  }
  // The cache built over this fixture's platform is not left behind for the next test.
  ~NetworkImageTest() override { ui::NetworkImageCache::resetForTesting(); }

  void registerPlugins() {
    engine::Engine &e = platform.engine();
    plugins::PathsPlugin::registerWith(e.registrarForPlugin(QString::fromLatin1(plugins::kPathsPluginKey)));
    plugins::SqlitePlugin::registerWith(e.registrarForPlugin(QString::fromLatin1(plugins::kSqlitePluginKey)));
  }
  // Counts recorded requests whose path matches exactly. Tests compare this count before and after
  // a load to tell a network fetch from a memory or disk hit.
  int requestsTo(const QByteArray &path) const {
    int n = 0;
    for (const testutils::HttpRequest &r : server.requests()) n += r.path() == path ? 1 : 0;
    return n;
  }
  // A widget showing the image, once it finished loading.
  std::unique_ptr<ui::NetworkImage> show(const QString &path) {
    // The 120 × 90 size is the one every test draws at.
    auto image = std::make_unique<ui::NetworkImage>(server.url(path));
    image->resize(120, 90);
    // This uses EXPECT rather than ASSERT, so the widget is returned even after a timeout and the
    // caller checks its status.
    EXPECT_TRUE(waitUntil([&] { return image->status() != ui::NetworkImage::Status::loading; }));
    return image;
  }

  // A picture of 5600 × 5600 pixels in a file of a few hundred kB, made once.
  static const QByteArray &hugePng() {
    // This is a function-local static, built on the first call and then shared by the server
    // handler and the memory test. A 5600 × 5600 picture is slow to encode.
    static const QByteArray bytes = uitest::pngBytes({5600, 5600}, Qt::green);
    return bytes;
  }
  QString databasePath() const {
    return QDir(platform.dataDir()).filePath(QString::fromLatin1(ui::NetworkImageCache::kDatabaseName));
  }
  QDir folder() const {
    return QDir(QDir(platform.dataDir()).filePath(QString::fromLatin1(ui::NetworkImageCache::kFolderName)));
  }

  // Members are built in declaration order. So `platform`, `red` and `large` exist before the
  // server whose handler reads them, and the server is destroyed first.
  testutils::TestPlatform platform;
  const QByteArray red = uitest::pngBytes({30, 20}, Qt::red);
  const QByteArray large = uitest::pngBytes({1200, 900}, Qt::blue);
  testutils::ScriptedHttpServer server;
};

// Three stages share one server: a first fetch, a second show in the same process, then a reset
// standing in for a restart. The request count stays at one throughout, so the later loads came
// from memory and then from disk. The last part opens the index database directly to check its
// single row.
TEST_F(NetworkImageTest, AFetchedImageIsKeptOnDiskAndShownAgainWithoutARequest) {
  auto first = show("/red.png");
  ASSERT_EQ(first->status(), ui::NetworkImage::Status::loaded);
  EXPECT_EQ(first->image().size(), QSize(30, 20));
  EXPECT_EQ(first->image().pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(requestsTo("/red.png"), 1);

  // The same process: from memory.
  EXPECT_EQ(show("/red.png")->status(), ui::NetworkImage::Status::loaded);
  EXPECT_EQ(requestsTo("/red.png"), 1);

  // As after a restart: a new cache over a new engine, the same data folder.
  ui::NetworkImageCache::resetForTesting();
  // After the reset, a loaded image with no new request proves the bytes were read from the data
  // folder.
  auto again = show("/red.png");
  ASSERT_EQ(again->status(), ui::NetworkImage::Status::loaded);
  EXPECT_EQ(again->image().size(), QSize(30, 20));
  EXPECT_EQ(requestsTo("/red.png"), 1);

  // The file lies in the data folder, indexed in its database.
  const QDir folder(QDir(platform.dataDir()).filePath(QString::fromLatin1(ui::NetworkImageCache::kFolderName)));
  const QStringList files = folder.entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(testutils::readFile(folder.filePath(files[0])), red);
  const plugins::SqliteDatabase db = wait(plugins::SqliteDatabase::open(
      QDir(platform.dataDir()).filePath(QString::fromLatin1(ui::NetworkImageCache::kDatabaseName))));
  const QList<QVariantMap> rows = wait(db.rawQuery(QStringLiteral("SELECT url, file FROM images")));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value("url").toString(), server.url("/red.png"));
  EXPECT_EQ(rows[0].value("file").toString(), files[0]);
  // No part of the address reaches the file name.
  EXPECT_FALSE(files[0].contains("red"));
}

TEST_F(NetworkImageTest, ABrokenDownloadShowsTheBlankBoxAndIsTriedAgainNextTime) {
  // The four replies are a non-image body, a 404, a cut-off PNG and a connection closed without an
  // answer. All must end as failed, not loading.
  for (const char *path : {"/text", "/missing.png", "/truncated.png", "/closed.png"}) {
    SCOPED_TRACE(path);
    auto image = show(QString::fromLatin1(path));
    EXPECT_EQ(image->status(), ui::NetworkImage::Status::failed);
    EXPECT_TRUE(image->image().isNull());
    image->grab();  // paints the error icon without trouble
    // (Qt asks again once on its own when a connection closes unanswered.)
    const int asked = requestsTo(path);
    ui::NetworkImageCache::resetForTesting();
    // A failure is not remembered across a reset: the next load asks the server again.
    EXPECT_EQ(show(QString::fromLatin1(path))->status(), ui::NetworkImage::Status::failed);
    EXPECT_GT(requestsTo(path), asked);
  }
  const QDir folder(QDir(platform.dataDir()).filePath(QString::fromLatin1(ui::NetworkImageCache::kFolderName)));
  // No failed download leaves a file in the images folder.
  EXPECT_TRUE(folder.entryList(QDir::Files).isEmpty());
}

TEST_F(NetworkImageTest, ADownloadLargerThanTheBoundIsAbandoned) {
  // The bound is 64 KiB, so the endless reply must be cut off.
  ui::NetworkImageCache::instance().setMaxBytes(64 * 1024);
  auto image = show("/endless.png");
  EXPECT_EQ(image->status(), ui::NetworkImage::Status::failed);
  // The server sees its connection closed, so the client stopped reading instead of draining the
  // stream.
  EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
}

TEST_F(NetworkImageTest, TheCacheAndItsFilesAreTheUsersAlone) {
  // A zero umask means the modes checked below come from the cache itself, not from a restrictive
  // default. The old mask is restored right after the load.
  const mode_t mask = ::umask(0);
  auto image = show("/red.png");
  ::umask(mask);
  ASSERT_EQ(image->status(), ui::NetworkImage::Status::loaded);
  EXPECT_EQ(testutils::modeOf(folder().path()), 0700u);
  EXPECT_EQ(testutils::modeOf(databasePath()), 0600u);
}

// Sixteen distinct addresses keep the memory cache and shared downloads from folding the loads
// into one. With a full decode of 5600 × 5600 × 4 bytes each, they would need about 2 GB.
TEST_F(NetworkImageTest, SixteenHugePicturesLeaveTheProcessUnderABound) {
  const QByteArray &bytes = hugePng();
  // The encoded file stays under 1 MiB, so the byte bound does not reject it and the memory check
  // really tests decoding.
  ASSERT_LT(bytes.size(), 1024 * 1024);
  const qint64 before = testutils::residentKiB();
  std::vector<std::unique_ptr<ui::NetworkImage>> images;
  for (int i = 0; i < 16; ++i) {
    images.push_back(std::make_unique<ui::NetworkImage>(server.url(QStringLiteral("/huge/%1.png").arg(i))));
    images.back()->resize(120, 90);
  }
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const auto &image : images)
          if (image->status() == ui::NetworkImage::Status::loading) return false;
        return true;
      },
      std::chrono::seconds(60)));
  for (const auto &image : images) image->grab();
  // One such picture decoded whole would take 125 MB.
  EXPECT_LT(testutils::residentKiB() - before, 64 * 1024);
}

TEST_F(NetworkImageTest, ALargePictureIsKeptAtTheSideItIsDrawnAt) {
  // The source is 1200 × 900. The expected 256 × 192 keeps the same 4:3 ratio, since 1200 / 900 =
  // 256 / 192.
  auto image = show("/large/0.png");
  ASSERT_EQ(image->status(), ui::NetworkImage::Status::loaded);
  // Scaled at decode, its shape kept.
  EXPECT_EQ(image->image().size(), QSize(256, 192));
  EXPECT_EQ(image->image().pixelColor(10, 10), QColor(Qt::blue));
}

TEST_F(NetworkImageTest, PicturesKeptInMemoryStayInTheBudgetAfterTheirRowsWent) {
  // Some 200 kB each once decoded: 40 MB in all, five times the budget.
  const qint64 before = testutils::residentKiB();
  // Each widget is a temporary destroyed at once, so only the cache can still hold the 200 decoded
  // pictures of 256 × 192 × 4 = 196,608 bytes each.
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(show(QStringLiteral("/large/%1.png").arg(i))->status(), ui::NetworkImage::Status::loaded);
  // Dividing by 1024 turns the byte budget into KiB. The growth may reach three budgets, which
  // leaves room for allocator slack.
  EXPECT_LT(testutils::residentKiB() - before, 3 * ui::NetworkImageCache::kDefaultMemoryBytes / 1024);
}

TEST_F(NetworkImageTest, TheLeastRecentlyUsedPictureLeavesMemoryFirst) {
  ui::NetworkImageCache &cache = ui::NetworkImageCache::instance();
  // Room for two: a picture in memory shows at once, one that is not waits
  // for the disk.
  cache.setMemoryBytes(2 * 256 * 192 * 4);
  show("/large/0.png");
  show("/large/1.png");
  show("/large/0.png");  // used again: now the most recent
  show("/large/2.png");
  // These widgets are checked right after construction without waiting. Being loaded at once means
  // the picture was already in memory.
  EXPECT_EQ(ui::NetworkImage(server.url("/large/0.png")).status(), ui::NetworkImage::Status::loaded);
  EXPECT_EQ(ui::NetworkImage(server.url("/large/2.png")).status(), ui::NetworkImage::Status::loaded);
  const int asked = requestsTo("/large/1.png");
  auto fromDisk = std::make_unique<ui::NetworkImage>(server.url("/large/1.png"));
  // Picture 1 was the least recent when picture 2 arrived, so it was evicted and must wait for the
  // disk. The unchanged request count below shows no network fetch.
  EXPECT_EQ(fromDisk->status(), ui::NetworkImage::Status::loading);
  ASSERT_TRUE(waitUntil([&] { return fromDisk->status() == ui::NetworkImage::Status::loaded; }));
  EXPECT_EQ(requestsTo("/large/1.png"), asked);
}

// One named way of corrupting the stored state. Each case is run by the parameterized test below.
struct TamperCase {
  const char *name;
  // Changes the stored state of the red picture; `outside` is a blue
  // picture beside the data folder.
  std::function<void(const plugins::SqliteDatabase &db, const QString &file, const QString &outside)> tamper;
};

// Lets gtest print a case by its name in failure output instead of as raw bytes.
void PrintTo(const TamperCase &c, std::ostream *os) { *os << c.name; }

class TamperedIndex : public NetworkImageTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(TamperedIndex, IsIgnoredAndTheImageFetchedAgain) {
  ASSERT_EQ(show("/red.png")->status(), ui::NetworkImage::Status::loaded);
  ASSERT_EQ(requestsTo("/red.png"), 1);
  const QStringList files = folder().entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1);
  const QString file = folder().filePath(files[0]);
  // The temporary folder lies outside the data folder and is removed when the test ends. Being
  // blue, its picture is told apart from the red one.
  QTemporaryDir elsewhere;
  const QString outside = elsewhere.filePath(QStringLiteral("outside.png"));
  const QByteArray blue = uitest::pngBytes({30, 20}, Qt::blue);
  testutils::writeFile(outside, blue);
  {
    const plugins::SqliteDatabase db = wait(plugins::SqliteDatabase::open(databasePath()));
    GetParam().tamper(db, file, outside);
    wait(db.close());
  }

  // As after a restart. A reader that waited on a FIFO would be let go
  // after a while by a writer: the image must not wait for that.
  ui::NetworkImageCache::resetForTesting();
  std::atomic<bool> released = false;
  // The thread waits up to 100 × 50 ms = 5 s and then opens the file for writing without blocking.
  // That would release a reader stuck opening a FIFO there.
  std::thread releaser([&] {
    for (int i = 0; i < 100 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (released) return;
    released = true;
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  auto again = show("/red.png");
  // `exchange` reports whether the releaser had already fired, and it also stops the releaser from
  // firing later.
  const bool waitedForTheWriter = released.exchange(true);
  releaser.join();
  EXPECT_FALSE(waitedForTheWriter);
  ASSERT_EQ(again->status(), ui::NetworkImage::Status::loaded);
  EXPECT_EQ(again->image().pixelColor(0, 0), QColor(Qt::red));
  // Exactly one new request: the tampered entry was dropped and the picture fetched again.
  EXPECT_EQ(requestsTo("/red.png"), 2);
  // Nothing was written through a link.
  EXPECT_EQ(testutils::readFile(outside), blue);
  // The index is whole again: the next start reads the fetched file.
  ui::NetworkImageCache::resetForTesting();
  EXPECT_EQ(show("/red.png")->image().pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(requestsTo("/red.png"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TamperedIndex,
    ::testing::Values(TamperCase{"rowLeavesTheFolder",
                                 [](const plugins::SqliteDatabase &db, const QString &file, const QString &outside) {
                                   // From the images folder up to the folder both temporary folders lie in.
                                   const QString relative = QFileInfo(file).dir().relativeFilePath(outside);
                                   ASSERT_TRUE(relative.startsWith(QLatin1String("../../"))) << relative.toStdString();
                                   // There is no WHERE clause, so the one row in the table is
                                   // changed.
                                   wait(db.rawUpdate(QStringLiteral("UPDATE images SET file = ?"), {relative}));
                                 }},
                      TamperCase{"rowIsAnAbsolutePath",
                                 [](const plugins::SqliteDatabase &db, const QString &, const QString &outside) {
                                   wait(db.rawUpdate(QStringLiteral("UPDATE images SET file = ?"), {outside}));
                                 }},
                      TamperCase{"rowNamesAnotherFile",
                                 [](const plugins::SqliteDatabase &db, const QString &file, const QString &) {
                                   // The copy has the same red bytes under a name of 64 letters in
                                   // the same folder. Only the name differs from what the cache
                                   // wrote.
                                   const QString other =
                                       QFileInfo(file).dir().filePath(QString(64, QLatin1Char('a')) + ".img");
                                   ASSERT_TRUE(QFile::copy(file, other));
                                   wait(db.rawUpdate(QStringLiteral("UPDATE images SET file = ?"),
                                                     {QFileInfo(other).fileName()}));
                                   ASSERT_TRUE(QFile::remove(file));
                                 }},
                      TamperCase{"fileIsAFifo",
                                 [](const plugins::SqliteDatabase &, const QString &file, const QString &) {
                                   // A FIFO of the same name: opening it for reading would block
                                   // until a writer appears, which is why the test runs the
                                   // releaser thread.
                                   ASSERT_TRUE(QFile::remove(file));
                                   ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
                                 }},
                      TamperCase{"fileIsALinkOutside",
                                 [](const plugins::SqliteDatabase &, const QString &file, const QString &outside) {
                                   // A symbolic link to the blue file. Following it would show
                                   // blue, and writing through it would change the outside file.
                                   ASSERT_TRUE(QFile::remove(file));
                                   ASSERT_TRUE(QFile::link(outside, file));
                                 }},
                      TamperCase{"fileOverTheCap",
                                 [](const plugins::SqliteDatabase &, const QString &file, const QString &) {
                                   QFile f(file);
                                   ASSERT_TRUE(f.open(QIODevice::Append));
                                   // Appending the default cap in zero bytes makes the file larger
                                   // than the cap, whatever its first size.
                                   f.write(QByteArray(ui::NetworkImageCache::kDefaultMaxBytes, '\0'));
                                 }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NetworkImageTest, LoadsOfOneAddressAtOnceShareADownload) {
  std::vector<std::unique_ptr<ui::NetworkImage>> images;
  // All three widgets are created before any can finish, so a single request means they joined one
  // download.
  for (int i = 0; i < 3; ++i) images.push_back(std::make_unique<ui::NetworkImage>(server.url("/red.png")));
  ASSERT_TRUE(waitUntil([&] {
    for (const auto &image : images)
      if (image->status() == ui::NetworkImage::Status::loading) return false;
    return true;
  }));
  for (const auto &image : images) EXPECT_EQ(image->status(), ui::NetworkImage::Status::loaded);
  EXPECT_EQ(requestsTo("/red.png"), 1);
}

TEST_F(NetworkImageTest, WithoutTheStoragePlugInsImagesStillLoad) {
  // A second platform without the paths and SQLite plug-ins. The reset builds the next cache with
  // no storage, and loads and failures must still complete.
  testutils::TestPlatform bare;  // no paths and no SQLite plug-in
  ui::NetworkImageCache::resetForTesting();
  EXPECT_EQ(show("/red.png")->status(), ui::NetworkImage::Status::loaded);
  EXPECT_EQ(show("/missing.png")->status(), ui::NetworkImage::Status::failed);
}

TEST(NetworkImageAddress, AnAddressThatIsNoWebAddressFails) {
  testutils::TestPlatform platform;
  ui::NetworkImageCache::resetForTesting();
  // An empty string, a `file:` address and malformed text must all end failed, not loading.
  for (const char *url : {"", "file:///etc/passwd", "not a url"}) {
    ui::NetworkImage image(QString::fromLatin1(url));
    ASSERT_TRUE(waitUntil([&] { return image.status() != ui::NetworkImage::Status::loading; }));
    EXPECT_EQ(image.status(), ui::NetworkImage::Status::failed) << url;
  }
  // The cache built over this test's own platform is not left for later tests.
  ui::NetworkImageCache::resetForTesting();
}

// ---- paged view

class PagedViewTest : public ::testing::Test {
 protected:
  // Two line edits serve as pages in a 400 × 300 window. Each `pageChanged` value is appended to
  // `changes`, which records the order of page reports.
  PagedViewTest() {
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    controller = new ui::PageController(0, root);
    first = new QLineEdit;
    second = new QLineEdit;
    view = new ui::PagedView(controller, {first, second}, root);
    layout->addWidget(view);
    window = std::make_unique<uitest::Window>(root, QSize(400, 300));
    QObject::connect(view, &ui::PagedView::pageChanged, view, [this](int page) { changes << page; });
  }
  void settle() {
    ASSERT_TRUE(waitUntil([&] { return !view->isAnimating(); }));
  }

  ui::PageController *controller;
  QLineEdit *first;
  QLineEdit *second;
  ui::PagedView *view;
  std::unique_ptr<uitest::Window> window;
  QList<int> changes;
};

TEST_F(PagedViewTest, TheControllerReportsTheMetricsAndDrivesThePages) {
  EXPECT_TRUE(controller->hasClients());
  EXPECT_DOUBLE_EQ(controller->page(), 0);
  // The viewport is the window's width. The extent is two pages of 400 minus one viewport: 800 −
  // 400 = 400.
  EXPECT_DOUBLE_EQ(controller->viewportDimension(), 400);
  EXPECT_DOUBLE_EQ(controller->maxScrollExtent(), 400);
  EXPECT_EQ(first->geometry(), QRect(0, 0, 400, 300));
  EXPECT_EQ(second->geometry(), QRect(400, 0, 400, 300));

  int reports = 0;
  QObject::connect(controller, &ui::PageController::changed, view, [&] { ++reports; });
  controller->animateToPage(1, std::chrono::milliseconds(120), QEasingCurve::OutCubic);
  EXPECT_TRUE(view->isAnimating());
  settle();
  EXPECT_DOUBLE_EQ(controller->page(), 1);
  EXPECT_DOUBLE_EQ(controller->extentBefore(), 400);
  // More than one report means `changed` fires during the animation, not only at its end.
  // `changes` holding a single 1 shows `pageChanged` fires once.
  EXPECT_GT(reports, 1);
  EXPECT_EQ(changes, QList<int>({1}));
  EXPECT_EQ(second->geometry(), QRect(0, 0, 400, 300));

  controller->jumpToPage(0);
  EXPECT_DOUBLE_EQ(controller->page(), 0);
  EXPECT_EQ(changes, QList<int>({1, 0}));
  // Past the ends: clamped.
  controller->jumpToPage(5);
  EXPECT_DOUBLE_EQ(controller->page(), 1);
}

TEST_F(PagedViewTest, SwipesSettleOnTheNextPageOrBack) {
  struct Case {
    double dx;
    int page;
  };
  // The cases run in order, each starting where the last settled. From page 0, a 50 px drag snaps
  // back and 120 px moves forward. A 300 px drag cannot pass the last page, 60 px back snaps back,
  // 150 px returns to page 0, and 300 px stays there.
  const QList<Case> cases{{-50, 0}, {-120, 1}, {-300, 1}, {60, 1}, {150, 0}, {300, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dx);
    view->dragBy(c.dx);
    settle();
    EXPECT_EQ(view->currentPage(), c.page);
    EXPECT_DOUBLE_EQ(controller->page(), c.page);
  }
}

TEST_F(PagedViewTest, ASidewaysDragThatStartsOnAFieldSwipes) {
  // The press lands on the field, then moves left in 20 px steps, 200 px in all. More than 100 px
  // of scroll shows the view took over the drag.
  QTest::mousePress(first, Qt::LeftButton, Qt::NoModifier, QPoint(300, 150));
  for (int x = 280; x >= 100; x -= 20) QTest::mouseMove(first, QPoint(x, 150));
  EXPECT_GT(controller->pixels(), 100);
  QTest::mouseRelease(first, Qt::LeftButton, Qt::NoModifier, QPoint(100, 150));
  settle();
  EXPECT_EQ(view->currentPage(), 1);
  // A plain click on a field is still the field's.
  controller->jumpToPage(0);
  // A click with no sideways movement gives the field focus and leaves the page alone.
  QTest::mouseClick(first, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
  EXPECT_TRUE(first->hasFocus());
  EXPECT_EQ(view->currentPage(), 0);
}

TEST(FocusNodeTest, NodesMoveTheFocusAndAFreshOneTakesItAway) {
  auto *root = new QWidget;
  auto *layout = new QVBoxLayout(root);
  auto *a = new QLineEdit;
  auto *b = new QLineEdit;
  layout->addWidget(a);
  layout->addWidget(b);
  uitest::Window window(root);

  // Each node is attached to one line edit. Requesting focus through a node moves the widget
  // focus, and the other node loses it.
  ui::FocusNode nodeA, nodeB;
  nodeA.attach(a);
  nodeB.attach(b);
  nodeA.requestFocus();
  EXPECT_TRUE(nodeA.hasFocus());
  nodeB.requestFocus();
  EXPECT_TRUE(b->hasFocus());
  EXPECT_FALSE(nodeA.hasFocus());

  ui::FocusNode fresh;
  // A node not attached to any widget takes focus away from both fields. It becomes the value
  // `primaryUnattached` reports until an attached node asks for focus again.
  fresh.requestFocus(b);
  EXPECT_TRUE(fresh.hasFocus());
  EXPECT_FALSE(a->hasFocus());
  EXPECT_FALSE(b->hasFocus());
  EXPECT_EQ(ui::FocusNode::primaryUnattached(), &fresh);
  nodeA.requestFocus();
  EXPECT_FALSE(fresh.hasFocus());
  EXPECT_EQ(ui::FocusNode::primaryUnattached(), nullptr);
  // Unfocusing the attached node clears the field's own focus.
  nodeA.unfocus();
  EXPECT_FALSE(a->hasFocus());
}

}  // namespace
