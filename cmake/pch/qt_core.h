// Precompiled for the library and program targets: the standard and Qt Core
// headers that most of their files include. Nothing of Qt's widget module:
// the services must keep failing to build when one reaches for it.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>

// The JSON library is the costliest header to parse, and most files reach it
// through the records.
#include <nlohmann/json.hpp>
