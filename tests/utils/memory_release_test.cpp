// The allocator giving back the pages of a burst of work that is over: the
// heap of freed blocks below one that is still in use, which glibc keeps
// resident until it is told to let it go.

#include <app/utils/memory_release.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The resident set of this process in MB, from /proc.
double residentMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
  return -1;
}

// 48 MB in blocks small enough for the heap, written so their pages are
// resident, then freed but for the last one, which lies at the heap's top:
// the heap cannot shrink, so without a release the pages stay with the
// process.
class FreedBurst {
 public:
  FreedBurst() {
    const double before = residentMb();
    std::vector<void *> blocks;
    for (int i = 0; i < kBlocks; ++i) {
      void *block = std::malloc(kBlockSize);
      std::memset(block, 0x5a, kBlockSize);
      blocks.push_back(block);
    }
    _pin = blocks.back();
    blocks.pop_back();
    for (void *block : blocks) std::free(block);
    held = residentMb();
    heldOnFree = held > before + kMb / 2;
  }
  ~FreedBurst() { std::free(_pin); }
  FreedBurst(const FreedBurst &) = delete;
  FreedBurst &operator=(const FreedBurst &) = delete;

  static constexpr double kMb = 48;
  // Resident once freed, and whether the freed blocks were still resident
  // then (so that the release has something to give back).
  double held = 0;
  bool heldOnFree = false;
  bool released() const { return residentMb() < held - kMb / 2; }

 private:
  static constexpr int kBlockSize = 16 * 1024;
  static constexpr int kBlocks = int(kMb) * 1024 * 1024 / kBlockSize;
  void *_pin = nullptr;
};

#if defined(__GLIBC__)

TEST(MemoryReleaseTest, FreedHeapPagesGoBackWhenReleased) {
  memory::setUpAllocator();
  const FreedBurst burst;
  ASSERT_TRUE(burst.heldOnFree) << burst.held << " MB";
  memory::releaseUnused();
  EXPECT_TRUE(burst.released()) << "held " << burst.held << " MB, after " << residentMb() << " MB";
}

TEST(MemoryReleaseTest, ASoonReleaseWaitsForTheEventLoopAndComesOnce) {
  memory::setUpAllocator();
  const auto releasedWithinSeconds = [](const FreedBurst &burst) {
    QElapsedTimer clock;
    clock.start();
    while (!burst.released() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return burst.released();
  };
  {
    const FreedBurst burst;
    ASSERT_TRUE(burst.heldOnFree) << burst.held << " MB";
    // Asked for twice while work is still unwinding: nothing yet.
    memory::releaseUnusedSoon();
    memory::releaseUnusedSoon();
    EXPECT_FALSE(burst.released());
    EXPECT_TRUE(releasedWithinSeconds(burst));
  }
  // Done: a later burst is released by a later request, not left pending.
  const FreedBurst later;
  ASSERT_TRUE(later.heldOnFree) << later.held << " MB";
  memory::releaseUnusedSoon();
  EXPECT_TRUE(releasedWithinSeconds(later));
}

#endif

}  // namespace
