#pragma once

// The entry routine that the view controller looks up in the app library and
// calls once, from the event loop, after the host has registered its
// plug-ins. The library defines it with
//
//   TAMSIK_APP_ENTRY() { ... }
//
// and reaches the view it mounts its root view into through
// engine::ViewController::current().

#include <QtGlobal>

namespace engine {

inline constexpr const char *kAppEntrySymbol = "tamsik_app_main";
using AppEntry = void (*)();

}  // namespace engine

#define TAMSIK_APP_ENTRY() extern "C" Q_DECL_EXPORT void tamsik_app_main()
