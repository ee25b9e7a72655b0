#pragma once

#ifndef Q_MOC_RUN
#include <engine/completion.h>
#include <plugins/sqlite/sqlite_database.h>

#include <QCoroTask>
#endif
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace engine {
class Engine;
}

namespace ui {

class CircularSpinner;

// Pictures fetched over HTTP(S), kept on disk so that a screen opened again
// (or the next start) shows them without downloading them again: the files
// lie in "network_images" under the application data folder, their index in
// the SQLite database "network_images.db" there (through the SQLite plug-in).
//
//   load(url) -> the decoded image: from memory, else from the disk cache,
//                else downloaded (at most maxBytes) and then stored
//
// A download that fails, answers other than 2xx, is larger than maxBytes or
// is no image fails the task and is not stored, so the next opening tries
// again. Without the SQLite or paths plug-in the images are still fetched,
// only not kept on disk. Loads of one URL at the same time share one download.
//
// Bounds: a picture of more than kMaxSourcePixels is refused before it is
// decoded; a larger side than kMaxKeptSide is decoded scaled down to it
// (above any box a row draws it in); the decoded pictures kept in memory
// take at most memoryBytes(), the least recently used going first. Files and
// pictures are read and decoded on a worker thread, never on the UI thread.
// An index row is not trusted: its file must be the one named after the
// URL's digest, a regular file (no link, FIFO or device) under maxBytes; any
// other row is dropped and the image fetched again.
class NetworkImageCache {
 public:
  static constexpr qint64 kDefaultMaxBytes = 4 * 1024 * 1024;
  static constexpr qint64 kDefaultMemoryBytes = 8 * 1024 * 1024;
  static constexpr qint64 kMaxSourcePixels = 2048 * 2048;
  static constexpr int kMaxKeptSide = 256;
  static constexpr char kDatabaseName[] = "network_images.db";
  static constexpr char kFolderName[] = "network_images";

  // The cache of the current engine (a new engine, as in each test, gets a
  // new cache).
  static NetworkImageCache &instance();
  // Forgets the process's cache (its memory part, as after a restart);
  // loads still running finish without touching the disk cache.
  static void resetForTesting();
  // Loads that have not finished yet.
  int pendingCount() const { return int(_data->pending.size()); }

  QCoro::Task<QImage> load(QString url);

  void setMaxBytes(qint64 bytes) { _data->maxBytes = bytes; }
  qint64 maxBytes() const { return _data->maxBytes; }
  // The budget of the decoded pictures kept in memory, and what they take now.
  void setMemoryBytes(qint64 bytes) { _data->memory.setMaxCost(bytes); }
  qint64 memoryBytes() const { return _data->memory.maxCost(); }
  qint64 memoryInUse() const { return _data->memory.totalCost(); }

 private:
  NetworkImageCache() = default;
  struct Disk {
    std::optional<plugins::SqliteDatabase> db;
    QString folder;
  };
  static QCoro::Task<Disk> openDisk();

  // Shared with the loads that run, which may outlive the cache (a test's
  // engine going while an image still downloads).
  struct Data {
    qint64 maxBytes = kDefaultMaxBytes;
    // Cost: the decoded bytes of each picture.
    QCache<QString, QImage> memory{kDefaultMemoryBytes};
    QHash<QString, engine::Completion<QImage>> pending;
    std::optional<engine::Completion<Disk>> disk;
    // False once the cache is forgotten: the platform it used may be gone.
    bool alive = true;
  };
  static QCoro::Task<Disk> disk(std::shared_ptr<Data> data);
  static QCoro::Task<QImage> fetch(QString url, std::shared_ptr<Data> data, Disk disk);

  engine::Engine *_engine = nullptr;
  std::shared_ptr<Data> _data = std::make_shared<Data>();
};

// An image from a URL through NetworkImageCache, stretched to fill the
// widget (its aspect ratio is not kept): a small circular spinner while it
// loads, an error icon when it cannot be had. Test API: status(), image().
class NetworkImage : public QWidget {
  Q_OBJECT
 public:
  enum class Status { loading, loaded, failed };

  explicit NetworkImage(const QString &url, QWidget *parent = nullptr);

  QString url() const { return _url; }
  Status status() const { return _status; }
  QImage image() const { return _image; }

 Q_SIGNALS:
  void statusChanged();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void finish(Status status, QImage image);

  QString _url;
  Status _status = Status::loading;
  QImage _image;
  CircularSpinner *_spinner;
};

}  // namespace ui
