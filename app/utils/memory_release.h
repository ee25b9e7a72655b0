#pragma once

// What the allocator keeps after a burst of work. glibc's malloc holds on to
// freed heap pages, and after a large block is freed it serves blocks up to
// that size from the heap rather than from pages of their own, so a few
// large pictures or a large configuration leave megabytes resident that the
// client never uses again. Off glibc these do nothing.
namespace memory {

// Once, at the start of the app: large blocks get pages of their own and go
// back to the system when freed, whatever was freed before them.
void setUpAllocator();

// Gives the free pages the allocator holds back to the system, now.
void releaseUnused();

// The same once the event loop is back from what it is doing (the work that
// just ended frees its data as its tasks unwind); requests made meanwhile
// are one release.
void releaseUnusedSoon();

}  // namespace memory
