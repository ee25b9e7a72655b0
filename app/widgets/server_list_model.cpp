/*
 * Holds the rows' fields for a list view and loads and caches each row's icon by address. setRows
 * replaces all rows with a model reset, and data serves the title, a bounded accessible title, the
 * message, the icon address and the arrow flag through the custom roles. requestIcon starts at
 * most one load per address and records it in _icons as loading. The coroutine reports back
 * through iconLoaded, which stores the image and emits iconArrived so views repaint. iconPixmap
 * renders the stored image at the asked size and ratio, and renders again only when either
 * changes.
 */
#include "widgets/server_list_model.h"

#include "ui/network_image.h"
#include "ui/plain_label.h"
#include "utils/guard.h"

#include <QPainter>
#include <QPointer>

ServerListModel::ServerListModel(QObject *parent) : QAbstractListModel(parent) {}

ServerListModel::~ServerListModel() = default;

// A reset, not row inserts, so attached views drop every index they held and re-read the count.
void ServerListModel::setRows(QList<ServerItemRow::Fields> rows) {
  beginResetModel();
  _rows = std::move(rows);
  endResetModel();
}

int ServerListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant ServerListModel::data(const QModelIndex &index, int role) const {
  // An invalid index, or one past the end after a shrink, yields an empty QVariant for every role.
  if (!index.isValid() || index.row() >= _rows.size()) return {};
  const ServerItemRow::Fields &row = _rows.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return row.title;
    case Qt::AccessibleTextRole:
      return ui::boundedText(row.title, kMaxAccessibleChars);
    case MessageRole:
      return row.message;
    case IconAddressRole:
      return row.iconAddress;
    case ArrowRole:
      return row.showArrow;
    default:
      return {};
  }
}

Qt::ItemFlags ServerListModel::flags(const QModelIndex &index) const {
  // Rows are chosen, never selected.
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// An address that was never requested reports loading, not none, so a row shows as loading until
// its load ends.
ServerListModel::IconStatus ServerListModel::iconStatus(const QString &address) const {
  if (address.isEmpty()) return IconStatus::none;
  const auto it = _icons.constFind(address);
  return it == _icons.constEnd() ? IconStatus::loading : it->status;
}

ServerListModel::IconStatus ServerListModel::requestIcon(const QString &address) {
  if (address.isEmpty()) return IconStatus::none;
  // A repeated request returns the stored status without starting a second load.
  if (const auto it = _icons.constFind(address); it != _icons.constEnd()) return it->status;
  // The entry exists before the load starts (status loading), so requests made while it runs find
  // it and return early.
  _icons.insert(address, Icon{});
  // The QPointer lets the coroutine tell whether the model was destroyed before the load ended; if
  // it was, the result is dropped.
  QPointer<ServerListModel> self = this;
  fireAndForget([](QPointer<ServerListModel> model, QString url) -> QCoro::Task<> {
    QImage image;
    bool ok = true;
    try {
      image = co_await ui::NetworkImageCache::instance().load(url);
    } catch (...) {
      // Any exception from the load is turned into ok = false, which iconLoaded records as failed.
      ok = false;
    }
    if (model) model->iconLoaded(url, ok, std::move(image));
  }(self, address));
  // Reads the entry back rather than returning loading directly.
  return iconStatus(address);
}

void ServerListModel::iconLoaded(const QString &address, bool ok, QImage image) {
  Icon &icon = _icons[address];
  // A null image counts as failed even when the load threw nothing.
  icon.status = ok && !image.isNull() ? IconStatus::loaded : IconStatus::failed;
  icon.source = std::move(image);
  // Clearing the cached rendering makes the next iconPixmap call draw the new image.
  icon.drawn = QPixmap();
  Q_EMIT iconArrived(address);
}

QPixmap ServerListModel::iconPixmap(const QString &address, QSize size, qreal dpr) {
  const auto it = _icons.find(address);
  if (it == _icons.end() || it->status != IconStatus::loaded) return {};
  // For example, size 40x40 at dpr 1.5 gives a 60x60 pixel buffer.
  const QSize pixels = (QSizeF(size) * dpr).toSize();
  // Renders again when the pixel size or the ratio differs from the cached one; otherwise the
  // cached pixmap is returned as is.
  if (it->drawn.size() != pixels || !qFuzzyCompare(it->drawn.devicePixelRatio(), dpr)) {
    // Stretched over the box (its aspect ratio is not kept), smoothly.
    QPixmap drawn(pixels);
    drawn.setDevicePixelRatio(dpr);
    drawn.fill(Qt::transparent);
    QPainter p(&drawn);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The target rect is in device-independent units because the pixmap carries dpr, so the image
    // fills every pixel of the buffer.
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), it->source);
    p.end();
    it->drawn = drawn;
  }
  return it->drawn;
}
