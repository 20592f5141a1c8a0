// Observers, the uncounted lists that hold them and the notification walk.
#pragma once

#include <Kiv/Exception.h>
#include <Kiv/Ptr.h>

#include <cstddef>
#include <cstdint>
#include <typeinfo>

namespace Kiv {

class ListRawBase;

namespace detail {
template <class T> T* castMiss(PtrInterface::NotifieeConst* n) noexcept;
} // namespace detail

// Base of every observer. An observer names one notifier, which it holds by
// a count unless it is a weak reference, and is linked into the notifier's
// observer list while it is both registered and names a notifier.
class PtrInterface::NotifieeConst : public PtrInterface {
public:
  using Kiv_BitSet = U32;
  // Set in the flag word when notification was switched off while registered.
  static constexpr Kiv_BitSet kRegisteredWhenOff = 0x80000;
  // Set in the flag word of an observer that may be told (and, for a state
  // adapter, write); every observer object of the framework starts with it.
  static constexpr Kiv_BitSet kConnected = 0x4000000;

  // Per-object state in the flag word, never handed on: registered when
  // switched off, inside a flow-out pass (0x400000), announced (0x2000000).
  static constexpr Kiv_BitSet kStateBits = kRegisteredWhenOff | 0x400000 | 0x2000000;

  // The flag bits that are notification settings handed from an adapter to
  // the adapters it creates.
  static Kiv_BitSet notificationBitMask() noexcept { return ~kStateBits; }

  NotifieeConst() noexcept = default;
  NotifieeConst(NotifieeConst const&) = delete;
  NotifieeConst& operator=(NotifieeConst const&) = delete;
  ~NotifieeConst() override;

  PtrInterface const* notifier() const noexcept { return notifier_; }
  // Stores the notifier and moves the count from the old one to the new one.
  virtual void notifierIs(Ptr<PtrInterface const> const& notifier);

  bool isRegisteredNotifiee() const noexcept { return isRegistered_; }
  virtual void isRegisteredNotifieeIs(bool registered) const { isRegistered_ = registered; }

  bool isWeakReference() const noexcept { return isWeakReference_; }
  // A weak observer holds no count on its notifier.
  void isWeakReferenceIs(bool weak);

  bool hasNotificationActive() const noexcept { return kivNotificationActive(); }
  // Switching notification off unregisters the observer and remembers that
  // it was registered, so that switching it on again registers it again.
  virtual void hasNotificationActiveIs(bool active);

  Kiv_BitSet flags() const noexcept { return flags_; }
  void flagsIs(Kiv_BitSet flags) noexcept { flags_ = flags; }
  // Takes the notification settings of `bits`, keeping the state bits.
  void notificationFlagsIs(Kiv_BitSet bits) noexcept {
    flags_ = (flags_ & ~notificationBitMask()) | (bits & notificationBitMask());
  }

  // The object this observer acts for (a state adapter, a generic interface).
  virtual PtrInterface* kivReactor() const { return nullptr; }
  virtual PtrInterface* kivRawReactor() const { return kivReactor(); }

  // Told when one of this observer's handlers threw.
  virtual void onNotificationException(AttributeId) {}
  // Told when the notifier's references are gone.
  virtual void onZeroReferences() {}
  // Told when the notifier is destroyed while this observer still names it
  // (only a weak observer can): it has been detached already.
  virtual void onNotifierGone() {}

protected:
  // The list this observer is in (linked or waiting), or null.
  ListRawBase* kivList() const noexcept { return list_; }
  bool isParked() const noexcept { return parked_; }
  // The observer list of the notifier, linked into or not.
  ListRawBase* kivNotifierList() const noexcept { return notifierList_; }
  void kivNotifierListIs(ListRawBase* list) noexcept { notifierList_ = list; }

private:
  friend class ListRawBase;
  template <class T> friend T* notifieeCast(PtrInterface::NotifieeConst* n, U16 tag) noexcept;
  template <class T> friend T* detail::castMiss(PtrInterface::NotifieeConst* n) noexcept;
  // First, so that it fills the tail of PtrInterface on 64-bit targets.
  Kiv_BitSet flags_ = 0;
  PtrInterface const* notifier_ = nullptr;
  ListRawBase* notifierList_ = nullptr;
  mutable NotifieeConst* next_ = nullptr;
  mutable ListRawBase* list_ = nullptr;
  // The last interface test a notification made on this observer (see
  // notifieeCast): the interface's tag, the dynamic type it was made
  // against and the offset it gave (kNotA: not one).
  std::type_info const* castType_ = nullptr;
  U16 castTag_ = 0;
  std::int16_t castDelta_ = 0;
  mutable bool parked_ = false; // in the list's chain of unregistered observers
  bool isWeakReference_ = false;
  mutable bool isRegistered_ = false;
};

using NotifieeConst = PtrInterface::NotifieeConst;

// What an observer keeps per collection of its entity for the generic
// interface: the key of the latest change, and how many changes were
// deferred since the last delivery (saturating). Zero when built.
template <class K> struct PendingSlot {
  K lastKey{};
  U8 count = 0;
};

// True when `reactor` is an entity's attribute-log state adapter.
bool isStateAdapter(PtrInterface const* reactor) noexcept;

// An intrusive list of observers that holds no counts. Each observer carries
// its own link. The modification counter rises on every link and unlink.
// Observers that name the notifier without being registered wait in a chain
// of their own, so the notifier can detach them too when it goes.
class ListRawBase {
public:
  ListRawBase() noexcept = default;
  ListRawBase(ListRawBase const&) = delete;
  ListRawBase& operator=(ListRawBase const&) = delete;
  ~ListRawBase() { detachAll(); }

  U32 count() const noexcept { return count_; }
  U32 modificationCount() const noexcept { return modCount_; }
  NotifieeConst* head() const noexcept { return head_; }
  NotifieeConst* tail() const noexcept { return tail_; }
  static NotifieeConst* next(NotifieeConst const* n) noexcept { return n->next_; }

  // Links a state adapter's observer at the head and any other at the tail,
  // so adapters hear first, the most recently linked first.
  void link(NotifieeConst* n) noexcept;
  void linkHead(NotifieeConst* n) noexcept;
  void linkTail(NotifieeConst* n) noexcept;
  // Searches from the head; false when `n` is not in the list.
  bool unlink(NotifieeConst* n) noexcept;
  // Keeps an unregistered observer of this list's notifier, unnotified.
  void park(NotifieeConst* n) noexcept;
  // Takes `n` out of whichever chain holds it.
  void remove(NotifieeConst* n) noexcept;
  // Empties the list without calling the observers' handlers, and detaches
  // every observer that still names the notifier, linked or not: the
  // notifier is going away, so none may reach it later (only weak observers
  // can still name it then). Each hears onNotifierGone().
  void detachAll() noexcept;

private:
  U32 modCount_ = 0;
  U32 count_ = 0;
  NotifieeConst* head_ = nullptr;
  NotifieeConst* tail_ = nullptr;
  NotifieeConst* parked_ = nullptr;
};

// The typed face of a list of observers of one kind.
template <class T> class ListRaw : public ListRawBase {
public:
  T* head() const noexcept { return static_cast<T*>(ListRawBase::head()); }
};

// A counted copy of a list's members in list order, walked by a
// notification pass. Advancing passes over observers that nobody but the
// snapshot holds any more.
class SnapshotIterator {
public:
  explicit SnapshotIterator(ListRawBase const& list) : items_(inline_) {
    std::size_t const n = list.count();
    if (n > kInline) items_ = heapItems(n);
    // In locals: the stores of the counts must not keep the loop in memory.
    NotifieeConst** const items = items_;
    std::size_t size = 0;
    for (NotifieeConst* p = list.head(); p && size < n; p = ListRawBase::next(p)) {
      p->newRef();
      items[size++] = p;
    }
    size_ = size;
  }
  ~SnapshotIterator() {
    for (; pos_ < size_; ++pos_)
      release(pos_);
    if (items_ != inline_) heapItemsFree(items_);
  }
  SnapshotIterator(SnapshotIterator const&) = delete;
  SnapshotIterator& operator=(SnapshotIterator const&) = delete;

  NotifieeConst* get() const noexcept { return pos_ < size_ ? items_[pos_] : nullptr; }
  explicit operator bool() const noexcept { return pos_ < size_; }
  // With `guard`: an observer released for the last time is destroyed with
  // the guard closed, as it would be outside the walk.
  void advance(Expect const* guard = nullptr) {
    std::size_t pos = pos_;
    release(pos++, guard);
    while (pos < size_ && items_[pos]->references() == 1)
      release(pos++, guard);
    pos_ = pos;
  }

private:
  void release(std::size_t i, Expect const* guard = nullptr) {
    NotifieeConst* p = items_[i];
    items_[i] = nullptr;
    if (!p->kivDropRef()) return;
    if (guard) guard->suspend();
    p->lastReferenceReleased();
    if (guard) guard->resume();
  }
  static NotifieeConst** heapItems(std::size_t n);
  static void heapItemsFree(NotifieeConst** items) noexcept;
  // Lists this long or shorter are copied without an allocation.
  static constexpr std::size_t kInline = 32;
  NotifieeConst* inline_[kInline];
  NotifieeConst** items_;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
};

namespace detail {
// A number for each observer interface that notifications test for; 0
// once they are used up (or before the library's initialisation), which is
// never cached.
U16 castTagNew() noexcept;
template <class T> inline U16 const kCastTag = castTagNew();
inline constexpr std::int16_t kNotA = INT16_MIN;
} // namespace detail

// `dynamic_cast<T*>(n)`, remembered in the observer for its dynamic type:
// a notification tests every observer of a list, and a cast between the
// interfaces of different libraries compares their types by name.
template <class T> T* notifieeCast(PtrInterface::NotifieeConst* n, U16 tag) noexcept {
  if (tag && n->castTag_ == tag && n->castType_ == &typeid(*n)) [[likely]]
    return n->castDelta_ == detail::kNotA
               ? nullptr
               : reinterpret_cast<T*>(reinterpret_cast<char*>(n) + n->castDelta_);
  return detail::castMiss<T>(n);
}

// Out of line: the first test of an observer, or one after its type changed.
template <class T> [[gnu::noinline]] T* detail::castMiss(PtrInterface::NotifieeConst* n) noexcept {
  T* const t = dynamic_cast<T*>(n);
  std::ptrdiff_t const delta =
      t ? reinterpret_cast<char*>(t) - reinterpret_cast<char*>(n) : std::ptrdiff_t{kNotA};
  if (U16 const tag = kCastTag<T>; tag && delta >= kNotA && delta <= INT16_MAX) {
    n->castType_ = &typeid(*n);
    n->castTag_ = tag;
    n->castDelta_ = static_cast<std::int16_t>(delta);
  }
  return t;
}

namespace detail {
// The walk of notifyEach, kept out of the setters: a setter without
// observers stays a compare, a store and a test.
template <bool filter, class T, class... P, class... A>
[[gnu::noinline]] void notifyWalk(ListRawBase const& list, AttributeId id, void (T::*handler)(P...),
                                  A const&... args) {
  SnapshotIterator it(list);
  // One guard for the walk. It is closed where the walk runs code that is
  // not a handler: onNotificationException and the destruction of an
  // observer that the walk held last.
  Expect const guard(ExceptionIds::any);
  U16 const tag = filter ? kCastTag<T> : 0;
  for (; it; it.advance(&guard)) {
    NotifieeConst* n = it.get();
    try {
      T* t;
      if constexpr (filter)
        t = notifieeCast<T>(n, tag);
      else
        t = static_cast<T*>(n);
      if (t) (t->*handler)(args...);
    } catch (...) {
      guard.suspend();
      n->onNotificationException(id);
      guard.resume();
    }
  }
}
} // namespace detail

// Tells every observer in `list` that implements `T` (when `filter`) or
// every observer (when not), by calling `handler` with `args`. A handler
// that throws is reported to that observer's onNotificationException(id);
// an exception from onNotificationException leaves the walk.
template <bool filter, class T, class... P, class... A>
void notifyEach(ListRawBase const& list, AttributeId id, void (T::*handler)(P...),
                A const&... args) {
  if (list.count() == 0) return;
  detail::notifyWalk<filter>(list, id, handler, args...);
}

// The attribute id with which an observer is told that its onZeroReferences
// threw.
inline constexpr AttributeId kZeroReferencesAttributeId = 5;

// Tells every observer of `list` that its notifier's references are gone.
inline void notifyZeroReferences(ListRawBase const& list) {
  notifyEach<false>(list, kZeroReferencesAttributeId, &NotifieeConst::onZeroReferences);
}

} // namespace Kiv
