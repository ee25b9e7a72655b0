#include "memory_release.h"

#include <QCoreApplication>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace memory {

namespace {

bool releasePending = false;

}  // namespace

void setUpAllocator() {
#if defined(__GLIBC__)
  // glibc's default threshold; set explicitly, it no longer rises to the
  // size of the largest block freed so far.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void releaseUnused() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void releaseUnusedSoon() {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app || releasePending) return;
  releasePending = true;
  QTimer::singleShot(0, app, [] {
    releasePending = false;
    releaseUnused();
  });
}

}  // namespace memory
