/*
 * Holds the process-wide switch for thread-safe pointers and the default way an object ends when
 * its last reference goes.
 */
#include <Kiv/Exception.h>
#include <Kiv/Ptr.h>

#include <atomic>

namespace Kiv {

namespace detail {
std::atomic<bool> gThreadSafePtr{false};
} // namespace detail

void threadSafePtrIs(bool on) noexcept {
  detail::gThreadSafePtr.store(on, std::memory_order_seq_cst);
}
bool threadSafePtr() noexcept { return detail::threadSafeNow(); }

void PtrInterface::lastReferenceReleased() const {
  const_cast<PtrInterface*>(this)->kivLastReferenceReleased();
}

// Overrides may put the delete off, as a notifiee does while a walk has still to reach it; here
// the object is gone on return.
void PtrInterface::kivLastReferenceReleased() { delete this; }

void throwNullValidPtr() {
  throwRangeException("null ValidPtr",
                      "a Kiv::ValidPtr never holds null: hold what may be null in a Kiv::Ptr");
}

} // namespace Kiv
