#include <Kiv/Notifiee.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace Kiv {

PtrInterface::NotifieeConst::~NotifieeConst() {
  if (notifier_ && !isWeakReference_) notifier_->deleteRef();
}

void PtrInterface::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& notifier) {
  PtrInterface const* old = notifier_;
  if (old == notifier.ptr()) return;
  notifier_ = notifier.ptr();
  if (isWeakReference_) return;
  if (notifier_) notifier_->newRef();
  if (old) old->deleteRef(); // last: it may free the old notifier
}

void PtrInterface::NotifieeConst::isWeakReferenceIs(bool weak) {
  if (weak == isWeakReference_) return;
  isWeakReference_ = weak;
  if (!notifier_) return;
  if (weak)
    notifier_->deleteRef();
  else
    notifier_->newRef();
}

void PtrInterface::NotifieeConst::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  kivNotificationActiveIs(active);
  if (active) {
    if (flags_ & kRegisteredWhenOff) {
      flags_ &= ~kRegisteredWhenOff;
      isRegisteredNotifieeIs(true);
    }
  } else if (isRegistered_) {
    flags_ |= kRegisteredWhenOff;
    isRegisteredNotifieeIs(false);
  }
}

void ListRawBase::link(NotifieeConst* n) noexcept {
  if (isStateAdapter(n->kivReactor()))
    linkHead(n);
  else
    linkTail(n);
}

void ListRawBase::linkHead(NotifieeConst* n) noexcept {
  n->next_ = head_;
  n->list_ = this;
  head_ = n;
  if (!tail_) tail_ = n;
  ++count_;
  ++modCount_;
}

void ListRawBase::linkTail(NotifieeConst* n) noexcept {
  n->next_ = nullptr;
  n->list_ = this;
  if (tail_)
    tail_->next_ = n;
  else
    head_ = n;
  tail_ = n;
  ++count_;
  ++modCount_;
}

bool ListRawBase::unlink(NotifieeConst* n) noexcept {
  NotifieeConst* prev = nullptr;
  for (NotifieeConst* p = head_; p; prev = p, p = p->next_) {
    if (p != n) continue;
    (prev ? prev->next_ : head_) = p->next_;
    if (tail_ == p) tail_ = prev;
    p->next_ = nullptr;
    p->list_ = nullptr;
    --count_;
    ++modCount_;
    return true;
  }
  return false;
}

void ListRawBase::park(NotifieeConst* n) noexcept {
  n->next_ = parked_;
  n->list_ = this;
  n->parked_ = true;
  parked_ = n;
}

void ListRawBase::remove(NotifieeConst* n) noexcept {
  if (!n->parked_) {
    unlink(n);
    return;
  }
  for (NotifieeConst** s = &parked_; *s; s = &(*s)->next_) {
    if (*s != n) continue;
    *s = n->next_;
    n->next_ = nullptr;
    n->list_ = nullptr;
    n->parked_ = false;
    return;
  }
}

void ListRawBase::detachAll() noexcept {
  NotifieeConst* chains[] = {head_, parked_};
  head_ = tail_ = parked_ = nullptr;
  count_ = 0;
  ++modCount_;
  for (NotifieeConst* p : chains) {
    while (p) {
      NotifieeConst* next = p->next_;
      p->next_ = nullptr;
      p->list_ = nullptr;
      p->parked_ = false;
      p->notifier_ = nullptr;
      p->notifierList_ = nullptr;
      p->onNotifierGone(); // may free `p`
      p = next;
    }
  }
}

NotifieeConst** SnapshotIterator::heapItems(std::size_t n) {
  auto* items = static_cast<NotifieeConst**>(std::malloc(n * sizeof(NotifieeConst*)));
  if (!items) throw std::bad_alloc();
  return items;
}

void SnapshotIterator::heapItemsFree(NotifieeConst** items) noexcept { std::free(items); }

namespace detail {
U16 castTagNew() noexcept {
  static std::atomic<U32> last{0};
  U32 const tag = last.fetch_add(1, std::memory_order_relaxed) + 1;
  return tag <= 0xffff ? static_cast<U16>(tag) : 0;
}
} // namespace detail

} // namespace Kiv
