// Observers, the uncounted lists that hold them and the notification walk.
#pragma once

#include <Kiv/Exception.h>
#include <Kiv/Invariant.h>
#include <Kiv/Ptr.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Kiv {

class ListRawBase;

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

  // The virtual operations keep their order, the slot order that observers
  // are built against (tests/slot_order_test.cpp).
  bool hasNotificationActive() const noexcept { return kivNotificationActive(); }
  // Switching notification off unregisters the observer and remembers that
  // it was registered, so that switching it on again registers it again.
  virtual void hasNotificationActiveIs(bool active);

  bool isRegisteredNotifiee() const noexcept { return state_ & kRegistered; }
  virtual void isRegisteredNotifieeIs(bool registered) const {
    state_ = registered ? state_ | kRegistered : state_ & ~kRegistered;
  }

  PtrInterface const* notifier() const noexcept { return notifier_; }
  // Stores the notifier and moves the count from the old one to the new one.
  virtual void notifierIs(Ptr<PtrInterface const> const& notifier);

  bool isWeakReference() const noexcept { return state_ & kWeak; }
  // A weak observer holds no count on its notifier.
  void isWeakReferenceIs(bool weak);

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
  // The observer list of the notifier, which this observer is in (linked,
  // or waiting while unregistered), or null.
  ListRawBase* kivList() const noexcept { return list_; }
  // An observer let go of during a walk that is telling it or has still to
  // reach it is destroyed by that walk, outside the handler that let it go.
  void kivLastReferenceReleased() override;

private:
  friend class ListRawBase;
  friend class detail::ListWalk;
  // First, so that it fills the tail of PtrInterface on 64-bit targets.
  Kiv_BitSet flags_ = 0;
  PtrInterface const* notifier_ = nullptr;
  mutable ListRawBase* list_ = nullptr;
  // The observer's own flags and, while it is the one observer of its list,
  // which keeps no storage then, what its place would hold (the interfaces
  // it is known to implement, not those it is known not to) and whether it
  // stands among the state adapters' observers. The own flags take place
  // bits that a lone place never holds. A lone place is linked and live, or
  // waiting; it stands among the adapters' only when linked, and is linked
  // exactly while the observer is registered.
  static constexpr U32 kWeak = 0x20000000u;
  static constexpr U32 kRegistered = 0x08000000u;
  static constexpr U32 kLoneFront = 0x02000000u;
  static constexpr U32 kOwnBits = kWeak | kRegistered | kLoneFront;
  mutable U32 state_ = 0;
  U32 loneMods_ = 0; // the list's modification counter, while alone in it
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

namespace detail {

// One place of an observer list. `bits` holds the place's state and, while
// the observer is linked and live, which observer interfaces it implements
// (one bit per interface, see kNotifieeBit); `aux` holds which interfaces
// it was tested for, or, once it was unlinked during a walk, the serial of
// the newest walk then. A place among the linked ones is linked and live,
// linked and dying, stale, being detached or empty (null, no bits); a
// waiting one is parked, or, while its notifier goes, being detached or
// empty.
struct ListSlot {
  PtrInterface::NotifieeConst* n;
  U32 bits;
  U32 aux;
};

inline constexpr U32 kSlotLinked = 0x80000000u;
inline constexpr U32 kSlotLive = 0x40000000u; // linked and told
// Linked, and let go of by its last holder while a walk had still to reach
// it or was telling it: a walk destroys it.
inline constexpr U32 kSlotDying = 0x20000000u;
inline constexpr U32 kSlotParked = 0x10000000u; // names the notifier, unregistered
// Unlinked while a walk had still to reach it or was telling it: told by
// the walks then on while anybody else holds it. The place holds a count
// until the walks end.
inline constexpr U32 kSlotStale = 0x08000000u;
// Implements an interface at another address than the listed one (a cast
// across the object): its interface tests are not remembered.
inline constexpr U32 kSlotCross = 0x04000000u;
inline constexpr U32 kSlotDetaching = 0x02000000u; // told onNotifierGone next
inline constexpr U32 kSlotInterfaces = 25;         // interface bits 0 to 24

struct WalkFrame;

// The storage of a list, made when a second observer joins. The linked
// state adapters' observers come first in list order, the most recently
// linked first: they are kept in link order at the front and read from the
// back. The others follow in link order, and the waiting observers, which
// no walk reads, after them. Nothing that a walk reads moves during it:
// places are emptied or marked, observers that join are added past every
// walk's bound, and the array is compacted when the outermost walk ends.
//
// Between the list's steps (and where the invariant checks are on, after
// each of them and as a walk begins and ends):
// - used() <= cap, and count is the number of linked places.
// - A linked or waiting place's observer is in this list, registered exactly
//   when linked, and has no other linked or waiting place here.
// - Only walks and a teardown leave places that are not live or waiting,
//   and they set dirty: stale and dying places only while a walk is on.
// - An orphaned storage is dirty and walked.
// - Outside walks and teardowns the storage holds two places or more.
// - The walks, innermost first, read this storage; each began later (at a
//   newer serial, at most `serial`) than the one outside it, with bounds no
//   wider than the list's and no narrower than the outer walk's, and its
//   position lies within them.
struct ListBlock {
  U32 cap;
  U32 heads;  // places at the front, state adapters' observers
  U32 tails;  // places after them
  U32 parked; // waiting observers, after those, the latest last
  U32 count;  // linked observers
  U32 modCount;
  U32 serial; // of the newest walk
  // Places to settle and compact, or the storage to free, once no walk is
  // left: the one test a walk makes as it ends.
  bool dirty;
  bool orphaned;    // the list went during a walk, which frees this
  WalkFrame* walks; // the innermost walk, or null
  U32 used() const noexcept { return heads + tails + parked; }
  ListSlot* slots() noexcept { return reinterpret_cast<ListSlot*>(this + 1); }
  ListSlot const* slots() const noexcept { return reinterpret_cast<ListSlot const*>(this + 1); }
  // The place of the observer at position `k` of list order.
  ListSlot const& at(U32 k) const noexcept { return slots()[k < heads ? heads - 1 - k : k]; }
};
static_assert(sizeof(ListBlock) % alignof(ListSlot) == 0);

// The tags of a list's one word, which holds the storage when untagged.
inline constexpr std::uintptr_t kListLone = 1;  // the one observer, no storage
inline constexpr std::uintptr_t kListEmpty = 2; // no observer, the counter above
inline constexpr std::uintptr_t kListTags = 3;
inline constexpr unsigned kListModShift = sizeof(std::uintptr_t) > 4 ? 32 : 2;

// A walk as its list sees it: where it reads the storage (which moves when
// it grows, and outlives the list when the list goes during a walk), its
// bounds and where it is.
struct WalkFrame {
  WalkFrame* outer;
  ListBlock* block;
  // The place at position `k` past the front ones is rest[k]: the places
  // after the front ones, less the walk's front count.
  ListSlot* rest;
  U32 heads; // front places at the start, walked from the back
  U32 tails;
  U32 serial;
  U32 at;            // the position being told, or reached last
  ListRawBase* list; // unless orphaned, gives the storage up after the walks
};

} // namespace detail

// A contiguous list of observers that holds no counts, in list order: the
// state adapters' observers first, the most recently linked first, then
// the others in the order in which they were linked. Observers that name
// the notifier without being registered wait in it too, unnotified, so the
// notifier can detach them when it goes. The modification counter rises on
// every link and unlink and when the list is torn down. A list is one
// word: empty, its one observer (which keeps what its place would hold),
// or the storage made when a second one joins, given up again when no more
// than one is left and no walk is on.
class ListRawBase {
public:
  class Iterator;

  ListRawBase() noexcept : word_(detail::kListEmpty) {}
  ListRawBase(ListRawBase const&) = delete;
  ListRawBase& operator=(ListRawBase const&) = delete;
  ~ListRawBase();

  U32 count() const noexcept {
    if (word_ & detail::kListEmpty) return 0;
    if (word_ & detail::kListLone) return (lone()->state_ & detail::kSlotLinked) ? 1 : 0;
    return block()->count;
  }
  U32 modificationCount() const noexcept {
    if (word_ & detail::kListEmpty) return static_cast<U32>(word_ >> detail::kListModShift);
    if (word_ & detail::kListLone) return lone()->loneMods_;
    return block()->modCount;
  }
  // The first linked observer, or null.
  NotifieeConst* head() const noexcept;
  // The linked observers in list order, for a search that changes nothing.
  Iterator begin() const noexcept;
  Iterator end() const noexcept;

  // Makes room for `joining` (one more observer when null) to join: the
  // only operation that allocates, which the others do first when needed,
  // changing nothing if it throws. The one observer of a list needs none
  // to join it again.
  void reserve(NotifieeConst const* joining = nullptr);
  // Links a state adapter's observer at the head and any other at the tail,
  // so adapters hear first, the most recently linked first.
  void link(NotifieeConst* n);
  // False when `n` is not linked here.
  bool unlink(NotifieeConst* n) noexcept;
  // Keeps an unregistered observer of this list's notifier, unnotified.
  void park(NotifieeConst* n);
  // Takes `n` out, linked or waiting.
  void remove(NotifieeConst* n) noexcept;
  // Takes out `n`, which is being destroyed, leaving no place that names it.
  void forget(NotifieeConst* n) noexcept;
  // Empties the list without calling the observers' handlers, and detaches
  // every observer that still names the notifier, linked or not: the
  // notifier is going away, so none may reach it later (only weak observers
  // can still name it then). Each hears onNotifierGone().
  void detachAll() noexcept;

private:
  friend class PtrInterface::NotifieeConst;
  friend class detail::ListWalk;
  // The storage, when the list has one.
  detail::ListBlock* block() const noexcept { return reinterpret_cast<detail::ListBlock*>(word_); }
  // The one observer, when the word is tagged so.
  NotifieeConst* lone() const noexcept {
    return reinterpret_cast<NotifieeConst*>(word_ - detail::kListLone);
  }
  void emptyIs(U32 mods) noexcept {
    word_ = (std::uintptr_t(mods) << detail::kListModShift) | detail::kListEmpty;
  }
  void loneIs(NotifieeConst* n, U32 bits, U32 mods, bool front) noexcept;
  // Gives the storage up when no walk is on and it holds one place or none.
  void shrink(detail::ListBlock* b) noexcept;
  // Whether `n` has a place here, linked or waiting.
  bool holds(NotifieeConst const* n) const noexcept {
    if (word_ & detail::kListTags) return (word_ & detail::kListLone) && lone() == n;
    return find(n) != nullptr;
  }
  // Checks what the list's packed state keeps (see ListBlock), where the
  // invariant checks are on; elsewhere they are nothing. `list` is the
  // storage's list, or null once it went.
#if KIV_CHECK_INVARIANTS
  void checkInvariants() const noexcept;
  static void checkBlock(detail::ListBlock const* b, ListRawBase const* list) noexcept;
#else
  void checkInvariants() const noexcept {}
  static void checkBlock(detail::ListBlock const*, ListRawBase const*) noexcept {}
#endif
  detail::ListSlot* find(NotifieeConst const* n) const noexcept;
  // Whether a walk other than `skip` is telling the place at `i` or has
  // still to reach it.
  static bool ahead(detail::ListBlock const* b, U32 i,
                    detail::WalkFrame const* skip = nullptr) noexcept;
  // Takes the place at `i` out: erased, or, during a walk, emptied or kept
  // for the walks that have still to tell it.
  void vacate(U32 i, bool keep) noexcept;
  enum class Region { front, back, waiting };
  void insert(NotifieeConst* n, Region region, U32 bits) noexcept;
  void moved() noexcept;
  // Leaves `n`, released for the last time, to the walk that is telling it
  // or has still to reach it; false when there is none.
  bool deferDestruction(NotifieeConst* n) noexcept;
  static void compact(detail::ListBlock* b) noexcept;

  std::uintptr_t word_;
};

class ListRawBase::Iterator {
public:
  NotifieeConst* operator*() const noexcept { return b_ ? b_->at(k_).n : lone_; }
  Iterator& operator++() noexcept {
    ++k_;
    skip();
    return *this;
  }
  bool operator==(Iterator const& o) const noexcept { return k_ == o.k_; }

private:
  friend class ListRawBase;
  Iterator(detail::ListBlock const* b, NotifieeConst* lone, U32 k) noexcept
      : b_(b), lone_(lone), k_(k) {
    skip();
  }
  void skip() noexcept {
    if (!b_) return;
    U32 const end = b_->heads + b_->tails;
    while (k_ < end && !(b_->at(k_).bits & detail::kSlotLinked))
      ++k_;
  }
  detail::ListBlock const* b_; // null when the list has none or one observer
  NotifieeConst* lone_;
  U32 k_;
};

inline ListRawBase::Iterator ListRawBase::begin() const noexcept {
  if (word_ & detail::kListEmpty) return {nullptr, nullptr, 1};
  if (word_ & detail::kListLone) return {nullptr, lone(), count() ? 0u : 1u};
  return {block(), nullptr, 0};
}
inline ListRawBase::Iterator ListRawBase::end() const noexcept {
  if (word_ & detail::kListEmpty) return {nullptr, nullptr, 1};
  if (word_ & detail::kListLone) return {nullptr, lone(), 1};
  return {block(), nullptr, block()->heads + block()->tails};
}

namespace detail {
// The observer type that a ListRaw<T> hands out: T, unless T stands for it.
template <class T> struct ListElement { using type = T; };
} // namespace detail

// The typed face of a list of observers of one kind.
template <class T> class ListRaw : public ListRawBase {
public:
  auto* head() const noexcept {
    return static_cast<typename detail::ListElement<T>::type*>(ListRawBase::head());
  }
};

namespace detail {

// A bit for each observer interface that notifications test for, in the
// places of the lists; 0 once they are used up (or before the library's
// initialisation), and then the test is made every time.
U32 notifieeBitNew() noexcept;
template <class T> inline U32 const kNotifieeBit = notifieeBitNew();

// The steps of a notification walk that reach into the list's storage and
// the counted observers. A walk tells the observers linked at its start,
// in list order. One that is let go of before its turn is not told, and
// one let go of while it is told stays whole until its handler returns: in
// both cases the walk destroys it, outside the handler that let it go. One
// unlinked meanwhile but still held elsewhere is told, one linked meanwhile
// is not.
class ListWalk {
public:
  static void begin(ListRawBase const& list, WalkFrame& frame) noexcept {
    ListBlock* const b = list.block();
    frame = {b->walks, b,           b->slots(), b->heads,
             b->tails, ++b->serial, 0,          &const_cast<ListRawBase&>(list)};
    // The frame is unlinked again by end() (or abort()) before its walk
    // returns, which GCC cannot follow through the out-of-line steps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    b->walks = &frame;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    ListRawBase::checkBlock(b, &list);
  }
  // The walk is over; the outermost one finishes.
  static void end(WalkFrame& frame) noexcept {
    ListBlock* const b = frame.block;
    KIV_INVARIANT(b->walks == &frame);
    b->walks = frame.outer;
    if (!b->walks && b->dirty) {
      finish(b, frame.list);
      return;
    }
    ListRawBase::checkBlock(b, b->orphaned ? nullptr : frame.list);
  }
  // Settles what the walks left and compacts the storage, once no walk is
  // left.
  [[gnu::noinline]] static void finish(ListBlock* b, ListRawBase* list) noexcept;

  // The observer of a place at position `k` that is not live, when the walk
  // tells it: one unlinked after the walk began and held elsewhere, or one
  // taken up again after it was let go of. One still let go of is destroyed.
  [[gnu::noinline]] static PtrInterface::NotifieeConst* unlinkedTurn(WalkFrame& frame, ListSlot& s,
                                                                     U32 k, Expect const& guard);
  // The observer of a place at position `k` that does not say it is told
  // as a `T` (`bit` is T's interface bit), or null when it is not told.
  template <bool filter, class T>
  [[gnu::noinline]] static T* turn(WalkFrame& frame, ListSlot& s, U32 k, U32 bit,
                                   Expect const& guard) {
    if (filter && (s.bits & kSlotLive)) return castLive<T>(s, bit);
    PtrInterface::NotifieeConst* const n = unlinkedTurn(frame, s, k, guard);
    if (!n) return nullptr;
    if constexpr (filter)
      return kivDynamicCast<T>(n);
    else
      return static_cast<T*>(n);
  }
  // In the handler of a walk's `catch`, for the observer told at position
  // `k`: its place still names it, so it stays whole, and a place a walk has
  // still to reach is kept. It hears onNotificationException(id); an
  // exception from that leaves the walk.
  [[gnu::noinline]] static void threw(WalkFrame& frame, U32 k, AttributeId id, Expect const& guard);
  // After a handler, when the place told at position `k` is no longer live:
  // its observer was let go of, or unlinked.
  [[gnu::noinline]] static void toldLast(WalkFrame& frame, U32 k, Expect const* guard);
  // Left by an exception while the observer at position `k` was told.
  [[gnu::noinline]] static void abort(WalkFrame& frame, U32 k) noexcept;

  // The observer of a live place as a `T`, when the place does not say it
  // is one (`bit` is T's interface bit): known not to be one, or tested
  // now, once.
  template <class T> static T* castLive(ListSlot& s, U32 bit) noexcept {
    return castLive<T>(s.n, s.bits, s.aux, bit);
  }
  template <class T>
  static T* castLive(PtrInterface::NotifieeConst* n, U32& bits, U32& aux, U32 bit) noexcept {
    if (!(bits & kSlotCross) && (aux & bit)) return nullptr;
    return castMiss<T>(n, bits, aux, bit);
  }

  // The word of a list, and what the one observer of a list keeps of its
  // place.
  static std::uintptr_t word(ListRawBase const& list) noexcept { return list.word_; }
  static U32& loneBits(PtrInterface::NotifieeConst* n) noexcept { return n->state_; }
  // Told to the one observer whose handler threw: as threw() for a place.
  [[gnu::noinline]] static void loneThrew(PtrInterface::NotifieeConst* n, AttributeId id,
                                          Expect const& guard);

  static void hold(PtrInterface const* p) noexcept { p->newRef(); }
  // Releases a count; an observer released for the last time is destroyed
  // with `guard` closed, as it would be outside the walk.
  static void release(PtrInterface::NotifieeConst* p, Expect const* guard) {
    if (p->kivDropRef()) destroy(p, guard);
  }

private:
  static ListSlot& place(WalkFrame& f, U32 k) noexcept {
    return k < f.heads ? f.block->slots()[f.heads - 1 - k] : f.rest[k];
  }
  // A stale place at position `k` that the walk got past: its count goes
  // once no walk has still to reach it.
  static void passed(WalkFrame& frame, U32 k, Expect const* guard);
  // Destroys the observer of a dying place, unless it was taken up again
  // or another walk than `frame` has it yet; true when it is linked and
  // live again.
  static bool settle(WalkFrame& frame, ListSlot& s, Expect const* guard);
  template <class T>
  [[gnu::noinline]] static T* castMiss(PtrInterface::NotifieeConst* n, U32& bits, U32& aux,
                                       U32 bit) noexcept {
    T* const t = kivDynamicCast<T>(n);
    if (bit) {
      aux |= bit;
      if (t && static_cast<PtrInterface::NotifieeConst*>(t) == n)
        bits |= bit;
      else if (t)
        bits |= kSlotCross;
    }
    return t;
  }
  [[gnu::noinline]] static void destroy(PtrInterface::NotifieeConst* n, Expect const* guard);
};

// The observer interface a handler belongs to.
template <auto handler> struct HandlerClass;
template <class T, class... P, void (T::*handler)(P...)> struct HandlerClass<handler> {
  using type = T;
};

// Tells the observer of the place at `i` of the front places (`front`) or
// of the others, at position `k` of the walk: by a plain virtual call when
// its place says it implements `T` (or, unfiltered, that it is live), else
// through the steps kept out of the walk.
template <bool filter, auto handler, bool front, class... A>
[[gnu::always_inline]] inline void tellPlace(WalkFrame& frame, Expect const& guard, U32 bit, U32 i,
                                             U32 k, AttributeId id, A const&... args) {
  using T = typename HandlerClass<handler>::type;
  auto const place = [&frame, i]() -> ListSlot& {
    return front ? frame.block->slots()[i] : frame.rest[i];
  };
  ListSlot& s = place();
  T* t;
  if (s.bits & (filter ? bit : kSlotLive)) [[likely]]
    t = static_cast<T*>(s.n);
  else if (!(t = ListWalk::turn<filter, T>(frame, s, k, bit, guard)))
    return;
  frame.at = k;
  try {
    (t->*handler)(args...);
  } catch (...) {
    ListWalk::threw(frame, k, id, guard);
  }
  if (!(place().bits & kSlotLive)) [[unlikely]]
    ListWalk::toldLast(frame, k, &guard);
}

// The front places of a walk, the state adapters' observers, from the back.
template <bool filter, auto handler, class... A>
[[gnu::noinline]] void tellFront(WalkFrame& frame, Expect const& guard, U32 bit, AttributeId id,
                                 A const&... args) {
  U32 const heads = frame.heads;
  for (U32 k = 0; k < heads; ++k)
    tellPlace<filter, handler, true>(frame, guard, bit, heads - 1 - k, k, id, args...);
}

// The walk of notifyEach, kept out of the setters: a setter without
// observers stays a compare, a store and a test. It is made for each
// handler, so that every observer is told by a plain virtual call; all
// but that call and the tests around it is kept out of line.
template <bool filter, auto handler, class... A>
[[gnu::noinline]] void notifyWalk(ListRawBase const& list, AttributeId id, A const&... args) {
  WalkFrame frame;
  ListWalk::begin(list, frame);
  {
    // One guard for the walk. It is closed where the walk runs code that
    // is not a handler: onNotificationException and the destruction of an
    // observer.
    Expect const guard(ExceptionIds::any);
    // Every live observer is told when unfiltered; else those whose place
    // says they implement the handler's class are, and the others are
    // tested.
    U32 const bit = filter ? kNotifieeBit<typename HandlerClass<handler>::type> : 0;
    U32 const heads = frame.heads;
    U32 const tails = frame.tails;
    if (heads) [[unlikely]]
      tellFront<filter, handler>(frame, guard, bit, id, args...);
    for (U32 k = heads, end = heads + tails; k < end; ++k)
      tellPlace<filter, handler, false>(frame, guard, bit, k, k, id, args...);
  }
  ListWalk::end(frame);
}

// The walk of a list that has one observer, which keeps its place itself:
// held across its handler, so that it stays whole however the handler
// changes the list, and destroyed after it when that was its last count.
// The list is not read again: one that joins meanwhile is not told.
template <bool filter, auto handler, class... A>
[[gnu::noinline]] void notifyLone(PtrInterface::NotifieeConst* n, AttributeId id,
                                  A const&... args) {
  using T = typename HandlerClass<handler>::type;
  U32 const bit = filter ? kNotifieeBit<T> : 0;
  U32& bits = ListWalk::loneBits(n);
  T* t;
  if (bits & (filter ? bit : kSlotLive)) [[likely]]
    t = static_cast<T*>(n);
  else if (!filter || !(bits & kSlotLive))
    return; // waiting
  else if (U32 tested = 0; !(t = ListWalk::castLive<T>(n, bits, tested, bit)))
    return; // not one: that is not remembered
  ListWalk::hold(n);
  {
    Expect const guard(ExceptionIds::any);
    try {
      (t->*handler)(args...);
    } catch (...) {
      ListWalk::loneThrew(n, id, guard);
    }
    ListWalk::release(n, &guard);
  }
}

} // namespace detail

// Tells every observer in `list` that implements the class of `handler`
// (when `filter`) or every observer (when not), by calling `handler` with
// `args`. A handler that throws is reported to that observer's
// onNotificationException(id); an exception from onNotificationException
// leaves the walk.
template <bool filter, auto handler, class... A>
void notifyEach(ListRawBase const& list, AttributeId id, A const&... args) {
  std::uintptr_t const w = detail::ListWalk::word(list);
  if (w & detail::kListEmpty) return;
  if (w & detail::kListLone) {
    detail::notifyLone<filter, handler>(
        reinterpret_cast<PtrInterface::NotifieeConst*>(w - detail::kListLone), id, args...);
    return;
  }
  if (reinterpret_cast<detail::ListBlock const*>(w)->count == 0) return;
  detail::notifyWalk<filter, handler>(list, id, args...);
}

// The attribute id with which an observer is told that its onZeroReferences
// threw.
inline constexpr AttributeId kZeroReferencesAttributeId = 5;

// Tells every observer of `list` that its notifier's references are gone.
inline void notifyZeroReferences(ListRawBase const& list) {
  notifyEach<false, &NotifieeConst::onZeroReferences>(list, kZeroReferencesAttributeId);
}

} // namespace Kiv
