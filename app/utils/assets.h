#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

// An asset that is not there or cannot be read.
class AssetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The application's assets, loaded by key ("assets/libs/Country.mmdb") as a
// whole byte sequence. The folder is $TAMSIK_ASSETS_DIR when set, otherwise
// the first "assets" folder found next to the App library, one level above it
// (the build tree: build/lib/libApp.so beside build/assets), or the same two
// places around the application's executable.
class Assets {
 public:
  static constexpr char kDirEnv[] = "TAMSIK_ASSETS_DIR";

  static QString directory();
  // The file of a key inside the assets folder.
  static QString path(const QString &key);
  static QByteArray load(const QString &key);

  // The places looked at, in order, for a library in `libraryDir` and an
  // executable in `applicationDir`; the first one that is a folder wins, and
  // the first place stands when none is.
  static QStringList candidates(const QString &libraryDir, const QString &applicationDir);
  static QString findDirectory(const QStringList &candidates);
};
