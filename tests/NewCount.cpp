// Every operator new of the program goes through here; only those made
// while a count runs are counted. In a file of its own, so that no caller
// sees the malloc and free behind the replaced operators.
#include "NewCount.h"

#include <cstdlib>
#include <new>

namespace {
int allocations = 0;
bool counting = false;
} // namespace

void* operator new(std::size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace testsupport {

void newCountStart() noexcept {
  allocations = 0;
  counting = true;
}
int newCountStop() noexcept {
  counting = false;
  return allocations;
}

} // namespace testsupport
