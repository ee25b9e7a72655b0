#include "ui/network_image.h"

#include "http/network_access.h"
#include "logger/dev_log.h"
#include "ui/images.h"
#include "ui/spinners.h"
#include "ui/style.h"
#include "utils/guard.h"

#include <engine/engine.h>
#include <plugins/paths/paths.h>
#include <plugins/paths/private_folder.h>

#include <QBuffer>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QSaveFile>
#include <QThreadPool>

#include <cerrno>
#include <functional>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

namespace {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::unique_ptr<NetworkImageCache> &cacheSlot() {
  static std::unique_ptr<NetworkImageCache> slot;
  return slot;
}

// The file of a URL: a digest, so no part of the URL ever reaches a path.
QString fileNameFor(const QString &url) {
  return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex()) +
         QStringLiteral(".img");
}

// Decodes within the cache's bounds: a picture of too many pixels is not
// decoded at all, a large one is decoded at the side that is kept. The
// allocation limit also holds for a format that does not tell its size.
QImage decode(QByteArray bytes) {
  if (bytes.isEmpty()) return {};
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  reader.setAllocationLimit(int((NetworkImageCache::kMaxSourcePixels * 4) / (1024 * 1024)) + 1);
  const QSize size = reader.size();
  if (size.isValid()) {
    if (qint64(size.width()) * size.height() > NetworkImageCache::kMaxSourcePixels) return {};
    const int side = NetworkImageCache::kMaxKeptSide;
    if (size.width() > side || size.height() > side)
      reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  const int side = NetworkImageCache::kMaxKeptSide;
  if (image.width() > side || image.height() > side)
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

// The one worker that reads and decodes, one picture after another: the
// UI thread never waits on a file, and only one decode's memory is in use at
// a time. It lives until the process ends (a pool destroyed at exit would
// wait for its thread after the application is gone).
QThreadPool &imageWorker() {
  static QThreadPool *pool = [] {
    auto *p = new QThreadPool;
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}

QCoro::Task<QImage> onImageWorker(std::function<QImage()> work) {
  auto promise = std::make_shared<QPromise<QImage>>();
  promise->start();
  const QFuture<QImage> done = promise->future();
  imageWorker().start([promise, work] {
    promise->addResult(work());
    promise->finish();
  });
  co_return co_await done;
}

// A file of the disk cache, read as untrusted: not through a link, without
// waiting on a FIFO or a device, a regular file under the size cap only.
QImage readCachedFile(const QString &path, qint64 maxBytes) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  QByteArray bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= maxBytes) {
    bytes.resize(qsizetype(info.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    bytes.resize(done);
  }
  ::close(fd);
  return decode(bytes);
}

}  // namespace

NetworkImageCache &NetworkImageCache::instance() {
  auto &slot = cacheSlot();
  engine::Engine *current = &engine::Engine::instance();
  if (!slot || slot->_engine != current) {
    if (slot) slot->_data->alive = false;
    slot.reset(new NetworkImageCache);
    slot->_engine = current;
  }
  return *slot;
}

void NetworkImageCache::resetForTesting() {
  if (cacheSlot()) cacheSlot()->_data->alive = false;
  cacheSlot().reset();
}

QCoro::Task<NetworkImageCache::Disk> NetworkImageCache::disk(std::shared_ptr<Data> data) {
  if (!data->disk) {
    data->disk.emplace();
    engine::Completion<Disk> done = *data->disk;
    fireAndForget(
        [](engine::Completion<Disk> completion) -> QCoro::Task<> { completion.complete(co_await openDisk()); }(done));
  }
  const engine::Completion<Disk> done = *data->disk;
  co_return co_await done;
}

QCoro::Task<NetworkImageCache::Disk> NetworkImageCache::openDisk() {
  Disk disk;
  try {
    const QString base = co_await plugins::Paths::getApplicationSupportDirectory();
    const QString folder = QDir(base).filePath(QString::fromLatin1(kFolderName));
    if (!plugins::makePrivateFolder(folder)) co_return disk;
    plugins::SqliteDatabase db =
        co_await plugins::SqliteDatabase::open(QDir(base).filePath(QString::fromLatin1(kDatabaseName)));
    co_await db.execute(
        QStringLiteral("CREATE TABLE IF NOT EXISTS images ("
                       "url TEXT PRIMARY KEY, file TEXT NOT NULL, "
                       "bytes INTEGER NOT NULL, stored_at INTEGER NOT NULL)"));
    disk.db = db;
    disk.folder = folder;
  } catch (...) {
    // Images still load, only without the disk cache.
    devLog(lcUi(), QStringLiteral("network image cache unavailable: ") + errorText(std::current_exception()));
    disk = Disk{};
  }
  co_return disk;
}

QCoro::Task<QImage> NetworkImageCache::load(QString url) {
  const std::shared_ptr<Data> data = _data;
  if (const QImage *kept = data->memory.object(url)) co_return *kept;
  if (const auto it = data->pending.constFind(url); it != data->pending.constEnd()) {
    const engine::Completion<QImage> shared = *it;
    co_return co_await shared;
  }
  engine::Completion<QImage> done;
  data->pending.insert(url, done);
  std::exception_ptr failure;
  QImage image;
  try {
    const Disk where = co_await disk(data);
    image = co_await fetch(url, data, where);
  } catch (...) {
    failure = std::current_exception();
  }
  data->pending.remove(url);
  if (failure) {
    done.fail(failure);
    std::rethrow_exception(failure);
  }
  // Too large for the budget: not kept (QCache drops it at once).
  data->memory.insert(url, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
  done.complete(image);
  co_return image;
}

QCoro::Task<QImage> NetworkImageCache::fetch(QString url, std::shared_ptr<Data> data, Disk disk) {
  const qint64 maxBytes = data->maxBytes;
  // The disk first: a file of the index that still decodes.
  if (disk.db && data->alive) {
    try {
      const QVariantList key{url};
      const QList<QVariantMap> rows =
          co_await disk.db->rawQuery(QStringLiteral("SELECT file FROM images WHERE url = ?"), key);
      if (!rows.isEmpty()) {
        // Only the file named after this URL's digest, whatever the row says.
        const QString name = fileNameFor(url);
        QImage image;
        if (rows.first().value(QStringLiteral("file")).toString() == name) {
          const QString path = QDir(disk.folder).filePath(name);
          const std::function<QImage()> read = [path, maxBytes] { return readCachedFile(path, maxBytes); };
          image = co_await onImageWorker(read);
        }
        if (!image.isNull()) co_return image;
        if (data->alive) co_await disk.db->rawDelete(QStringLiteral("DELETE FROM images WHERE url = ?"), key);
      }
    } catch (...) {
      devLog(lcUi(), QStringLiteral("network image index: ") + errorText(std::current_exception()));
    }
  }

  const QUrl target(url);
  if (!target.isValid() || (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")))
    throw ImageError("not an http(s) image address");
  network::ManagerRef manager(network::Route::backend);
  QNetworkRequest request(target);
  request.setTransferTimeout(20000);
  const network::ReplyPtr reply = network::send(manager.get(), request, "GET");
  QNetworkReply *r = reply.get();
  // The size is bounded while the body arrives, not after it.
  const network::ReplyGuard guard(r, {maxBytes, network::ReplyLimits::backend().deadline});
  co_await qCoro(r).waitForFinished();
  if (guard.breach() == network::ReplyGuard::Breach::tooLarge) throw ImageError("the image is larger than allowed");
  if (guard.breach() == network::ReplyGuard::Breach::deadline) throw ImageError("the image took too long");
  if (r->error() != QNetworkReply::NoError) throw ImageError(r->errorString().toStdString());
  const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status < 200 || status > 299) throw ImageError("the image request was answered with " + std::to_string(status));
  const QByteArray body = r->readAll();
  if (body.size() > maxBytes) throw ImageError("the image is larger than allowed");
  const std::function<QImage()> decodeBody = [body] { return decode(body); };
  QImage image = co_await onImageWorker(decodeBody);
  if (image.isNull()) throw ImageError("the download is no image, or too large a one");

  if (disk.db && data->alive) {
    try {
      const QString name = fileNameFor(url);
      const QString path = QDir(disk.folder).filePath(name);
      // QSaveFile writes through a link to its target: whatever stands at the
      // name and is no regular file goes first.
      const QFileInfo there(path);
      if (there.isSymLink() || (there.exists() && !there.isFile())) QFile::remove(path);
      QSaveFile file(path);
      if (file.open(QIODevice::WriteOnly) && file.write(body) == body.size() && file.commit()) {
        const QVariantList row{url, name, qint64(body.size()), QDateTime::currentMSecsSinceEpoch()};
        co_await disk.db->rawInsert(
            QStringLiteral("INSERT OR REPLACE INTO images (url, file, bytes, stored_at) VALUES (?, ?, ?, ?)"), row);
      }
    } catch (...) {
      devLog(lcUi(), QStringLiteral("network image not stored: ") + errorText(std::current_exception()));
    }
  }
  co_return image;
}

// ---- NetworkImage

NetworkImage::NetworkImage(const QString &url, QWidget *parent)
    : QWidget(parent), _url(url), _spinner(new CircularSpinner(this)) {
  _spinner->setStrokeWidth(2);
  QPointer<NetworkImage> self = this;
  fireAndForget([](QPointer<NetworkImage> view, QString address) -> QCoro::Task<> {
    QImage image;
    bool ok = true;
    try {
      image = co_await NetworkImageCache::instance().load(address);
    } catch (...) {
      ok = false;
    }
    if (view) view->finish(ok ? Status::loaded : Status::failed, image);
  }(self, url));
}

void NetworkImage::finish(Status status, QImage image) {
  _status = status;
  _image = std::move(image);
  _spinner->hide();
  update();
  Q_EMIT statusChanged();
}

void NetworkImage::resizeEvent(QResizeEvent *) {
  const int side = qMax(8, qMin(width(), height()) / 3);
  _spinner->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
}

void NetworkImage::paintEvent(QPaintEvent *) {
  QPainter p(this);
  if (_status == Status::loaded) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(rect()), _image);
  } else if (_status == Status::failed) {
    const int side = qMax(8, qMin(width(), height()) / 2);
    const QPixmap icon = Images::icon(QStringLiteral("broken_image"), colors::outline, side, devicePixelRatioF());
    p.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), icon);
  }
}

}  // namespace ui
