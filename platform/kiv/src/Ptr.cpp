#include <Kiv/Exception.h>
#include <Kiv/Ptr.h>

#include <atomic>

namespace Kiv {

namespace {
std::atomic<bool> gThreadSafe{false};
} // namespace

void threadSafePtrIs(bool on) noexcept { gThreadSafe.store(on, std::memory_order_seq_cst); }
bool threadSafePtr() noexcept { return gThreadSafe.load(std::memory_order_relaxed); }

namespace detail {

U32 countAdd(U32& word, U32 delta) noexcept {
  if (threadSafePtr()) return std::atomic_ref<U32>(word).fetch_add(delta) + delta;
  return word += delta;
}

U32 countSub(U32& word, U32 delta) noexcept {
  if (threadSafePtr()) return std::atomic_ref<U32>(word).fetch_sub(delta) - delta;
  return word -= delta;
}

U32 wordLoad(U32 const& word) noexcept {
  if (threadSafePtr()) return std::atomic_ref<U32>(const_cast<U32&>(word)).load();
  return word;
}

void wordOr(U32& word, U32 bits) noexcept {
  if (threadSafePtr())
    std::atomic_ref<U32>(word).fetch_or(bits);
  else
    word |= bits;
}

void wordAnd(U32& word, U32 bits) noexcept {
  if (threadSafePtr())
    std::atomic_ref<U32>(word).fetch_and(bits);
  else
    word &= bits;
}

} // namespace detail

void PtrInterface::deleteRef() const {
  if ((detail::countSub(word_, 1) & kCountBits) == 0)
    const_cast<PtrInterface*>(this)->kivLastReferenceReleased();
}

void PtrInterface::kivLastReferenceReleased() { delete this; }

void throwNullValidPtr() { throwRangeException("null ValidPtr"); }

} // namespace Kiv
