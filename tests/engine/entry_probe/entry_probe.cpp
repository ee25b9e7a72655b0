// A minimal app library for the view controller's tests: its entry mounts a
// label as root view and notes that it ran.
#include <engine/app_entry.h>
#include <engine/engine.h>
#include <engine/view_controller.h>

#include <QLabel>

TAMSIK_APP_ENTRY() {
  auto *label = new QLabel(QStringLiteral("entry probe"));
  label->setObjectName(QStringLiteral("entryProbeRoot"));
  // Whether the host had registered its plug-ins before the entry ran.
  const bool registered = engine::ViewController::current()->hasPlugin(QStringLiteral("ProbeHostPlugin"));
  label->setProperty("hostRegisteredFirst", registered);
  engine::ViewController::current()->setRootView(label);
}
