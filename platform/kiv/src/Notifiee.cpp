#include <Kiv/Notifiee.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Kiv {

PtrInterface::NotifieeConst::~NotifieeConst() {
  if (notifier_ && !isWeakReference()) notifier_->deleteRef();
}

void PtrInterface::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& notifier) {
  PtrInterface const* old = notifier_;
  if (old == notifier.ptr()) return;
  notifier_ = notifier.ptr();
  if (isWeakReference()) return;
  if (notifier_) notifier_->newRef();
  if (old) old->deleteRef(); // last: it may free the old notifier
}

void PtrInterface::NotifieeConst::isWeakReferenceIs(bool weak) {
  if (weak == isWeakReference()) return;
  state_ = weak ? state_ | kWeak : state_ & ~kWeak;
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
  } else if (isRegisteredNotifiee()) {
    flags_ |= kRegisteredWhenOff;
    isRegisteredNotifieeIs(false);
  }
}

void PtrInterface::NotifieeConst::kivLastReferenceReleased() {
  if (list_ && list_->deferDestruction(this)) return;
  PtrInterface::kivLastReferenceReleased();
}

namespace {

using detail::kSlotDetaching;
using detail::kSlotDying;
using detail::kSlotLinked;
using detail::kSlotLive;
using detail::kSlotParked;
using detail::kSlotStale;
using detail::ListBlock;
using detail::ListSlot;
using detail::ListWalk;
using detail::WalkFrame;

// Places in a list's first storage; it doubles as it fills.
constexpr U32 kFirstCap = 4;
constexpr std::size_t kMaxCap =
    std::min<std::size_t>(UINT32_MAX, (SIZE_MAX - sizeof(ListBlock)) / sizeof(ListSlot));

// What compaction keeps: the linked observers and the waiting ones.
bool kept(ListSlot const& s) noexcept { return s.n && (s.bits & (kSlotLinked | kSlotParked)); }

} // namespace

ListRawBase::~ListRawBase() {
  detachAll();
  if (word_ & detail::kListTags) return;
  ListBlock* const b = block();
  if (b->walks) {
    b->orphaned = true; // the outermost walk frees it
    b->dirty = true;
    checkBlock(b, nullptr);
  } else
    std::free(b);
}

void ListRawBase::loneIs(NotifieeConst* n, U32 bits, U32 mods, bool front) noexcept {
  static_assert(NotifieeConst::kOwnBits == (kSlotDying | kSlotStale | detail::kSlotDetaching));
  n->state_ = (n->state_ & (NotifieeConst::kWeak | NotifieeConst::kRegistered)) |
              (bits & ~NotifieeConst::kOwnBits) | (front ? NotifieeConst::kLoneFront : 0);
  n->loneMods_ = mods;
  n->list_ = this;
  word_ = reinterpret_cast<std::uintptr_t>(n) | detail::kListLone;
}

void ListRawBase::shrink(ListBlock* b) noexcept {
  // Not while the places are read: during a walk, or a teardown (dirty).
  if (b->walks || b->dirty || b->used() > 1) return;
  if (b->used() == 0) {
    emptyIs(b->modCount);
  } else {
    ListSlot const& s = b->slots()[0];
    loneIs(s.n, s.bits, b->modCount, b->heads == 1);
  }
  std::free(b);
}

NotifieeConst* ListRawBase::head() const noexcept {
  Iterator const it = begin();
  return it == end() ? nullptr : *it;
}

void ListRawBase::reserve(NotifieeConst const* joining) {
  if (word_ & detail::kListEmpty) return;
  if (word_ & detail::kListLone) {
    NotifieeConst* const n = lone();
    if (n == joining) return;
    // A second observer joins: the storage takes the first one's place.
    void* const p = std::malloc(sizeof(ListBlock) + kFirstCap * sizeof(ListSlot));
    if (!p) throw std::bad_alloc();
    auto* const nb = new (p) ListBlock{};
    nb->cap = kFirstCap;
    nb->modCount = n->loneMods_;
    nb->slots()[0] = {n, n->state_ & ~NotifieeConst::kOwnBits, 0};
    if (n->state_ & kSlotParked)
      nb->parked = 1;
    else if (n->state_ & NotifieeConst::kLoneFront)
      nb->heads = 1;
    else
      nb->tails = 1;
    nb->count = (n->state_ & kSlotLinked) ? 1 : 0;
    word_ = reinterpret_cast<std::uintptr_t>(nb);
    return;
  }
  ListBlock* const b = block();
  if (b->used() < b->cap) return;
  if (b->cap > kMaxCap / 2) throw std::bad_alloc();
  U32 const cap = b->cap * 2;
  std::size_t const bytes = sizeof(ListBlock) + std::size_t(cap) * sizeof(ListSlot);
  void* const p = std::realloc(b, bytes);
  if (!p) throw std::bad_alloc();
  auto* const nb = static_cast<ListBlock*>(p);
  nb->cap = cap;
  word_ = reinterpret_cast<std::uintptr_t>(nb);
  moved(); // checked by the link or park that follows
}

void ListRawBase::moved() noexcept {
  // The walks on, if any, read the places from where they are now.
  ListBlock* const b = block();
  for (WalkFrame* f = b->walks; f; f = f->outer) {
    f->block = b;
    f->rest = b->slots() + (b->heads - f->heads);
  }
}

void ListRawBase::insert(NotifieeConst* n, Region region, U32 bits) noexcept {
  ListBlock* const b = block();
  ListSlot* const s = b->slots();
  U32 const at = region == Region::front  ? b->heads
                 : region == Region::back ? b->heads + b->tails
                                          : b->used();
  std::memmove(static_cast<void*>(s + at + 1), s + at, (b->used() - at) * sizeof(ListSlot));
  s[at] = {n, bits, 0};
  n->list_ = this;
  if (region == Region::front) {
    ++b->heads;
    moved();
  } else if (region == Region::back) {
    ++b->tails;
  } else {
    ++b->parked;
  }
}

void ListRawBase::link(NotifieeConst* n) {
  KIV_INVARIANT(!holds(n));
  bool const atHead = isStateAdapter(n->kivReactor());
  if (word_ & detail::kListEmpty) {
    loneIs(n, kSlotLinked | kSlotLive, modificationCount() + 1, atHead);
    checkInvariants();
    return;
  }
  reserve();
  insert(n, atHead ? Region::front : Region::back, kSlotLinked | kSlotLive);
  ++block()->count;
  ++block()->modCount;
  checkInvariants();
}

void ListRawBase::park(NotifieeConst* n) {
  KIV_INVARIANT(!holds(n));
  if (word_ & detail::kListEmpty) {
    loneIs(n, kSlotParked, modificationCount(), false);
    checkInvariants();
    return;
  }
  reserve();
  insert(n, Region::waiting, kSlotParked);
  checkInvariants();
}

ListSlot* ListRawBase::find(NotifieeConst const* n) const noexcept {
  ListBlock* const b = block();
  ListSlot* const s = b->slots();
  for (U32 i = 0, end = b->used(); i < end; ++i)
    if (s[i].n == n && (s[i].bits & (kSlotLinked | kSlotParked))) return s + i;
  return nullptr;
}

bool ListRawBase::ahead(ListBlock const* b, U32 i, WalkFrame const* skip) noexcept {
  bool const front = i < b->heads;
  for (WalkFrame const* f = b->walks; f; f = f->outer) {
    if (f == skip) continue;
    U32 k;
    if (front) {
      if (i >= f->heads) continue;
      k = f->heads - 1 - i;
    } else {
      U32 const j = i - b->heads;
      if (j >= f->tails) continue;
      k = f->heads + j;
    }
    if (k >= f->at) return true;
  }
  return false;
}

void ListRawBase::vacate(U32 i, bool keep) noexcept {
  ListBlock* const b = block();
  ListSlot& s = b->slots()[i];
  bool const waiting = i >= b->heads + b->tails;
  if (b->walks && !waiting) {
    // The walks' positions stay. An observer unlinked while a walk tells it
    // or has still to reach it is kept for them, held, as is one let go of
    // meanwhile until the walks are over.
    b->dirty = true;
    if (keep && ((s.bits & kSlotDying) || ahead(b, i))) {
      ListWalk::hold(s.n);
      s.bits = kSlotStale;
      s.aux = b->serial;
    } else {
      s = {nullptr, 0, 0};
    }
    return;
  }
  std::memmove(static_cast<void*>(&s), &s + 1, (b->used() - i - 1) * sizeof(ListSlot));
  if (waiting) {
    --b->parked;
    // The storage that a walk keeps is given up, if it may be, as it ends.
    if (b->walks) b->dirty = true;
  } else if (i < b->heads)
    --b->heads;
  else
    --b->tails;
}

bool ListRawBase::unlink(NotifieeConst* n) noexcept {
  if (word_ & detail::kListTags) {
    if (!(word_ & detail::kListLone) || lone() != n || !(n->state_ & kSlotLinked)) return false;
    n->list_ = nullptr;
    emptyIs(n->loneMods_ + 1);
    checkInvariants();
    return true;
  }
  ListBlock* const b = block();
  ListSlot* const s = find(n);
  if (!s || !(s->bits & kSlotLinked)) return false;
  n->list_ = nullptr;
  --b->count;
  ++b->modCount;
  vacate(static_cast<U32>(s - b->slots()), true);
  shrink(b);
  checkInvariants();
  return true;
}

void ListRawBase::remove(NotifieeConst* n) noexcept {
  if (word_ & detail::kListTags) {
    if (!(word_ & detail::kListLone) || lone() != n) return;
    if (n->state_ & kSlotLinked) {
      unlink(n);
      return;
    }
    n->list_ = nullptr;
    emptyIs(n->loneMods_);
    checkInvariants();
    return;
  }
  ListBlock* const b = block();
  ListSlot* const s = find(n);
  if (!s) return;
  if (s->bits & kSlotLinked) {
    unlink(n);
    return;
  }
  n->list_ = nullptr;
  vacate(static_cast<U32>(s - b->slots()), false);
  shrink(b);
  checkInvariants();
}

void ListRawBase::forget(NotifieeConst* n) noexcept {
  if (word_ & detail::kListTags) {
    if ((word_ & detail::kListLone) && lone() == n)
      emptyIs(n->loneMods_ + ((n->state_ & kSlotLinked) ? 1 : 0));
    n->list_ = nullptr;
    checkInvariants();
    return;
  }
  ListBlock* const b = block();
  ListSlot* const s = find(n);
  if (s && (s->bits & kSlotLinked)) {
    --b->count;
    ++b->modCount;
  }
  if (s) vacate(static_cast<U32>(s - b->slots()), false);
  n->list_ = nullptr;
  if (!b->walks) {
    shrink(b);
    checkInvariants();
    return;
  }
  // Places it left during the walks on: none may reach it now.
  ListSlot* const all = b->slots();
  for (U32 i = 0, end = b->heads + b->tails; i < end; ++i)
    if (all[i].n == n) all[i] = {nullptr, 0, 0};
  checkInvariants();
}

bool ListRawBase::deferDestruction(NotifieeConst* n) noexcept {
  // The one observer of a list is held by the walk that tells it.
  if (word_ & detail::kListTags) return false;
  ListBlock* const b = block();
  if (!b->walks) return false;
  ListSlot* const s = find(n);
  if (!s || !(s->bits & kSlotLinked)) return false;
  if (s->bits & kSlotDying) return true; // let go of again, after it was taken up
  if (!ahead(b, static_cast<U32>(s - b->slots()))) return false;
  s->bits = kSlotLinked | kSlotDying;
  b->dirty = true;
  checkInvariants();
  return true;
}

void ListRawBase::detachAll() noexcept {
  if (word_ & detail::kListEmpty) return;
  if (word_ & detail::kListLone) {
    NotifieeConst* const n = lone();
    emptyIs(n->loneMods_ + 1);
    n->list_ = nullptr;
    n->notifier_ = nullptr;
    n->onNotifierGone();
    return;
  }
  ListBlock* const b = block();
  b->count = 0;
  ++b->modCount;
  // Every observer is detached before any is told, so that none reaches
  // the list again whatever the others do, and held until it is told, so
  // that one the others let go of meanwhile is told whole and goes after.
  // A linked one that a walk has still to tell stays for it.
  U32 const heads = b->heads;
  U32 const tails = b->tails;
  U32 const parked = b->parked;
  ListSlot* const s = b->slots();
  for (U32 i = 0; i < heads + tails + parked; ++i) {
    if (!kept(s[i])) continue;
    s[i].n->list_ = nullptr;
    s[i].n->notifier_ = nullptr;
    ListWalk::hold(s[i].n);
    U32 state = s[i].bits & (kSlotDying | kSlotParked);
    if ((s[i].bits & kSlotLive) && b->walks && ahead(b, i)) {
      ListWalk::hold(s[i].n);
      state = kSlotStale;
      s[i].aux = b->serial;
    }
    s[i].bits = state | kSlotDetaching;
  }
  b->dirty = true;
  // The linked ones in list order, then the waiting ones, the latest first.
  // Each may free itself, or link others here: places are found again by
  // their rank in their part of the list, which only grows meanwhile.
  auto tell = [](ListSlot& slot) {
    if (!(slot.bits & kSlotDetaching)) return;
    NotifieeConst* const n = slot.n;
    slot.bits &= kSlotStale;
    if (!slot.bits) slot.n = nullptr;
    n->onNotifierGone();
    ListWalk::release(n, nullptr);
  };
  for (U32 o = heads; o-- > 0;)
    tell(block()->slots()[o]);
  for (U32 j = 0; j < tails; ++j)
    tell(block()->slots()[block()->heads + j]);
  for (U32 p = parked; p-- > 0;)
    tell(block()->slots()[block()->heads + block()->tails + p]);
  // The waiting ones told are out; the others wait for the walks, if any.
  ListBlock* const now = block();
  ListSlot* const first = now->slots() + now->heads + now->tails;
  std::memmove(static_cast<void*>(first), first + parked,
               (now->parked - parked) * sizeof(ListSlot));
  now->parked -= parked;
  if (!now->walks)
    ListWalk::finish(now, this);
  else
    checkInvariants();
}

void ListRawBase::compact(ListBlock* b) noexcept {
  ListSlot* const s = b->slots();
  U32 w = 0;
  for (U32 i = 0; i < b->heads; ++i)
    if (kept(s[i])) s[w++] = s[i];
  U32 const heads = w;
  for (U32 i = b->heads, end = b->heads + b->tails; i < end; ++i)
    if (kept(s[i])) s[w++] = s[i];
  U32 const tails = w - heads;
  std::memmove(static_cast<void*>(s + w), s + b->heads + b->tails, b->parked * sizeof(ListSlot));
  b->heads = heads;
  b->tails = tails;
  b->dirty = false;
}

#if KIV_CHECK_INVARIANTS
void ListRawBase::checkInvariants() const noexcept {
  KIV_INVARIANT((word_ & detail::kListTags) != detail::kListTags);
  if (word_ & detail::kListEmpty) return;
  if (!(word_ & detail::kListLone)) {
    checkBlock(block(), this);
    return;
  }
  NotifieeConst const* const n = lone();
  U32 const bits = n->state_;
  U32 const place = bits & (kSlotLinked | kSlotLive | kSlotParked);
  KIV_INVARIANT(n->list_ == this);
  KIV_INVARIANT(place == (kSlotLinked | kSlotLive) || place == kSlotParked);
  KIV_INVARIANT(!(bits & NotifieeConst::kLoneFront) || (bits & kSlotLinked));
  KIV_INVARIANT(!(bits & kSlotLinked) == !n->isRegisteredNotifiee());
}

void ListRawBase::checkBlock(ListBlock const* b, ListRawBase const* list) noexcept {
  KIV_INVARIANT(b->cap >= kFirstCap && b->used() <= b->cap);
  KIV_INVARIANT(!b->orphaned || (b->dirty && b->walks));
  KIV_INVARIANT(b->walks || b->dirty || b->used() > 1);
  KIV_INVARIANT(!list || list->word_ == reinterpret_cast<std::uintptr_t>(b));
  ListSlot const* const s = b->slots();
  U32 const listed = b->heads + b->tails;
  U32 linked = 0;
  for (U32 i = 0; i < b->used(); ++i) {
    NotifieeConst const* const n = s[i].n;
    U32 const bits = s[i].bits;
    if (!n) {
      // Emptied by a walk, or by the teardown that tells the waiting ones.
      KIV_INVARIANT(bits == 0 && b->dirty);
      continue;
    }
    if (bits & kSlotDetaching) {
      // Told onNotifierGone next, by the teardown: out of the list already.
      KIV_INVARIANT(b->dirty && !(bits & (kSlotLinked | kSlotLive)));
      continue;
    }
    if (i >= listed) {
      KIV_INVARIANT(bits == kSlotParked);
      KIV_INVARIANT(!list || n->list_ == list);
      KIV_INVARIANT(!n->isRegisteredNotifiee());
      continue;
    }
    if (bits & kSlotLinked) {
      ++linked;
      if (bits & kSlotDying)
        KIV_INVARIANT(bits == (kSlotLinked | kSlotDying) && b->dirty && b->walks);
      else
        KIV_INVARIANT((bits & kSlotLive) && !(bits & (kSlotParked | kSlotStale)));
      KIV_INVARIANT(!list || n->list_ == list);
      KIV_INVARIANT(n->isRegisteredNotifiee());
      continue;
    }
    // Unlinked while a walk had still to tell it: held until the walks end.
    KIV_INVARIANT(bits == kSlotStale && b->dirty && b->walks);
    KIV_INVARIANT(n->references() > 0);
    KIV_INVARIANT(static_cast<std::int32_t>(b->serial - s[i].aux) >= 0);
  }
  KIV_INVARIANT(b->count == linked);
  WalkFrame const* inner = nullptr;
  for (WalkFrame const* f = b->walks; f; inner = f, f = f->outer) {
    KIV_INVARIANT(f->block == b && (b->orphaned || !list || f->list == list));
    KIV_INVARIANT(f->heads <= b->heads && f->tails <= b->tails);
    KIV_INVARIANT(f->rest == s + (b->heads - f->heads));
    KIV_INVARIANT(f->at <= f->heads + f->tails);
    KIV_INVARIANT(static_cast<std::int32_t>(b->serial - f->serial) >= 0);
    if (inner) {
      KIV_INVARIANT(static_cast<std::int32_t>(inner->serial - f->serial) > 0);
      KIV_INVARIANT(inner->heads >= f->heads && inner->tails >= f->tails);
    }
  }
}
#endif

namespace detail {

bool ListWalk::settle(WalkFrame& frame, ListSlot& s, Expect const* guard) {
  ListBlock* const b = frame.block;
  NotifieeConst* const n = s.n;
  if (n->references()) {
    s.bits = kSlotLinked | kSlotLive; // taken up again: tested afresh
    s.aux = 0;
    ListRawBase::checkBlock(b, b->orphaned ? nullptr : frame.list);
    return true;
  }
  // An outer walk telling it (its handler is still running) or still to
  // reach it destroys it.
  if (ListRawBase::ahead(b, static_cast<U32>(&s - b->slots()), &frame)) return false;
  s = {nullptr, 0, 0};
  --b->count;
  ++b->modCount;
  b->dirty = true;
  n->list_ = nullptr;
  ListRawBase::checkBlock(b, b->orphaned ? nullptr : frame.list);
  destroy(n, guard);
  return false;
}

NotifieeConst* ListWalk::unlinkedTurn(WalkFrame& frame, ListSlot& s, U32 k, Expect const& guard) {
  NotifieeConst* const n = s.n;
  if (!n) return nullptr;
  if (s.bits & kSlotDying) {
    frame.at = k;
    return settle(frame, s, &guard) ? n : nullptr;
  }
  if (!(s.bits & kSlotStale)) return nullptr;
  if (static_cast<std::int32_t>(s.aux - frame.serial) >= 0 && n->references() > 1) return n;
  passed(frame, k, &guard);
  return nullptr;
}

void ListWalk::threw(WalkFrame& frame, U32 k, AttributeId id, Expect const& guard) {
  PtrInterface::NotifieeConst* const n = place(frame, k).n;
  guard.suspend();
  try {
    n->onNotificationException(id);
  } catch (...) {
    abort(frame, k);
    throw;
  }
  guard.resume();
}

void ListWalk::toldLast(WalkFrame& frame, U32 k, Expect const* guard) {
  ListSlot& s = place(frame, k);
  if (s.n && (s.bits & kSlotDying))
    settle(frame, s, guard);
  else if (s.n && (s.bits & kSlotStale))
    passed(frame, k, guard);
}

void ListWalk::passed(WalkFrame& frame, U32 k, Expect const* guard) {
  // Past this walk; a walk that has still to reach it keeps it.
  frame.at = k + 1;
  ListBlock* const b = frame.block;
  ListSlot& s = place(frame, k);
  if (ListRawBase::ahead(b, static_cast<U32>(&s - b->slots()))) return;
  NotifieeConst* const n = s.n;
  s = {nullptr, 0, 0};
  ListRawBase::checkBlock(b, b->orphaned ? nullptr : frame.list);
  release(n, guard);
}

void ListWalk::loneThrew(NotifieeConst* n, AttributeId id, Expect const& guard) {
  guard.suspend();
  try {
    n->onNotificationException(id);
  } catch (...) {
    release(n, nullptr);
    throw;
  }
  guard.resume();
}

void ListWalk::abort(WalkFrame& frame, U32 k) noexcept {
  toldLast(frame, k, nullptr);
  end(frame);
}

void ListWalk::finish(ListBlock* b, ListRawBase* list) noexcept {
  // What the walks left: unlinked places hold a count, and observers let go
  // of and not reached wait to be destroyed. Releasing them may change the
  // list, which stays as if walked until they are settled.
  WalkFrame frame{nullptr, b, b->slots() + b->heads, 0, 0, b->serial, 0, list};
  b->walks = &frame;
  for (bool again = true; again;) {
    again = false;
    for (U32 i = 0; i < frame.block->heads + frame.block->tails; ++i) {
      ListSlot& s = frame.block->slots()[i];
      if (!s.n || !(s.bits & (kSlotStale | kSlotDying))) continue;
      again = true;
      if (s.bits & kSlotDying) {
        settle(frame, s, nullptr);
        continue;
      }
      NotifieeConst* const n = s.n;
      s = {nullptr, 0, 0};
      release(n, nullptr);
    }
  }
  b = frame.block;
  b->walks = nullptr;
  if (b->orphaned) {
    std::free(b);
    return;
  }
  ListRawBase::compact(b);
  list->shrink(b);
  list->checkInvariants();
}

void ListWalk::destroy(PtrInterface::NotifieeConst* n, Expect const* guard) {
  if (guard) guard->suspend();
  n->lastReferenceReleased();
  if (guard) guard->resume();
}

U32 notifieeBitNew() noexcept {
  static std::atomic<U32> last{0};
  U32 const n = last.fetch_add(1, std::memory_order_relaxed);
  return n < kSlotInterfaces ? 1u << n : 0;
}

} // namespace detail

} // namespace Kiv
