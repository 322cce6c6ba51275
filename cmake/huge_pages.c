// Preloaded into the compilers by the build's compiler launcher (see the
// top-level CMakeLists.txt): the large anonymous mappings a compiler makes
// for its heap are asked to be backed by transparent huge pages, which the
// kernel gives (in its "madvise" mode) only to memory that asks for them.
// g++ maps its garbage-collected heap itself, 2 MB at a time, and a unit of
// ours grows it to 0.3-0.7 GB: on 4 kB pages that was 100-150 thousand page
// faults a unit and many misses of the address cache. The compiler's output
// is the same, byte for byte.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/types.h>

typedef void* (*mmap_fn)(void*, size_t, int, int, int, off_t);

static void* map(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  static mmap_fn next;
  if (!next) next = (mmap_fn)dlsym(RTLD_NEXT, "mmap");
  void* p = next(addr, length, prot, flags, fd, offset);
  // Smaller mappings (a file's, a thread stack) are left as they are.
  if (p != MAP_FAILED && (flags & MAP_ANONYMOUS) && length >= (1u << 20)) {
    int saved = errno;
    madvise(p, length, MADV_HUGEPAGE);
    errno = saved;
  }
  return p;
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return map(addr, length, prot, flags, fd, offset);
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return map(addr, length, prot, flags, fd, offset);
}
