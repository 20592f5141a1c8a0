#include "AllocCount.h"

#include <cerrno>
#include <cstdlib>
#include <malloc.h>

// glibc's own allocator, under the names it exports for interposers.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
bool counting = false;
bench::HeapUse use;

void* counted(void* p) noexcept {
  if (p && counting) {
    use.bytes += static_cast<long long>(malloc_usable_size(p));
    ++use.blocks;
  }
  return p;
}
void uncount(void* p) noexcept {
  if (p && counting) {
    use.bytes -= static_cast<long long>(malloc_usable_size(p));
    --use.blocks;
  }
}
} // namespace

namespace bench {
void heapCountStart() noexcept {
  use = {};
  counting = true;
}
HeapUse heapCountStop() noexcept {
  counting = false;
  return use;
}
long long heapInUse() noexcept { return static_cast<long long>(mallinfo2().uordblks); }
} // namespace bench

extern "C" {
void* malloc(std::size_t n) { return counted(__libc_malloc(n)); }
void* calloc(std::size_t n, std::size_t size) { return counted(__libc_calloc(n, size)); }
void* realloc(void* p, std::size_t n) {
  // Read before the call, since the old block may be gone after it.
  std::size_t const old = p ? malloc_usable_size(p) : 0;
  void* const q = __libc_realloc(p, n);
  // A null result with n above 0 is a failure that leaves the old block alive, so its count stays.
  if (counting && p && (q || n == 0)) { // the old block went
    use.bytes -= static_cast<long long>(old);
    --use.blocks;
  }
  return counted(q);
}
void free(void* p) {
  // The usable size can only be read while the block still exists, so this comes before the free.
  uncount(p);
  __libc_free(p);
}
void* memalign(std::size_t align, std::size_t n) { return counted(__libc_memalign(align, n)); }
void* aligned_alloc(std::size_t align, std::size_t n) { return counted(__libc_memalign(align, n)); }
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  void* p = counted(__libc_memalign(align, n));
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}
