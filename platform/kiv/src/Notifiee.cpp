#include <Kiv/Notifiee.h>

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

SnapshotIterator::SnapshotIterator(ListRawBase const& list) : items_(inline_) {
  std::size_t n = list.count();
  if (n > kInline) {
    items_ = static_cast<NotifieeConst**>(std::malloc(n * sizeof(NotifieeConst*)));
    if (!items_) throw std::bad_alloc();
  }
  for (NotifieeConst* p = list.head(); p && size_ < n; p = ListRawBase::next(p)) {
    p->newRef();
    items_[size_++] = p;
  }
}

SnapshotIterator::~SnapshotIterator() {
  for (; pos_ < size_; ++pos_)
    release(pos_);
  if (items_ != inline_) std::free(items_);
}

void SnapshotIterator::release(std::size_t i) {
  NotifieeConst* p = items_[i];
  items_[i] = nullptr;
  p->deleteRef();
}

void SnapshotIterator::advance() {
  release(pos_++);
  while (pos_ < size_ && items_[pos_]->references() == 1)
    release(pos_++);
}

} // namespace Kiv
