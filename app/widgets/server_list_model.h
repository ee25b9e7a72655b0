#pragma once

#include "widgets/server_item_row.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QSize>

// The rows of one of the picker's lists (the sheet's groups, a group's
// servers): their fields, and their icons. Each distinct icon address is
// loaded once, when a row showing it is first drawn, through the network
// image service (with its disk cache); the picture is rendered once at the
// size the rows draw it and kept only so.
class ServerListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { MessageRole = Qt::UserRole + 1, IconAddressRole, ArrowRole };
  enum class IconStatus { none, loading, loaded, failed };

  explicit ServerListModel(QObject *parent = nullptr);
  ~ServerListModel() override;

  void setRows(QList<ServerItemRow::Fields> rows);
  const QList<ServerItemRow::Fields> &rows() const { return _rows; }
  const ServerItemRow::Fields &fields(int row) const { return _rows.at(row); }

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

  // The icon of `address`: `none` for an empty address; the first call for
  // an address starts its load.
  IconStatus iconStatus(const QString &address) const;
  IconStatus requestIcon(const QString &address);
  // The loaded picture stretched over `size` (device-independent pixels) at
  // `dpr`, rendered the first time a size is asked for.
  QPixmap iconPixmap(const QString &address, QSize size, qreal dpr);

  // The longest title kept for an accessible name.
  static constexpr qsizetype kMaxAccessibleChars = 200;

 Q_SIGNALS:
  // A load ended: rows showing `address` draw again.
  void iconArrived(const QString &address);

 private:
  struct Icon {
    IconStatus status = IconStatus::loading;
    QImage source;  // shared with the image service's memory, not a copy
    QPixmap drawn;
  };
  void iconLoaded(const QString &address, bool ok, QImage image);

  QList<ServerItemRow::Fields> _rows;
  QHash<QString, Icon> _icons;
};
