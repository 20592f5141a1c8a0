// Observers, the uncounted lists that hold them and the notification walk.
#pragma once

#include <Kiv/Exception.h>
#include <Kiv/Ptr.h>

#include <cstddef>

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
  PtrInterface const* notifier_ = nullptr;
  ListRawBase* notifierList_ = nullptr;
  mutable NotifieeConst* next_ = nullptr;
  mutable ListRawBase* list_ = nullptr;
  mutable bool parked_ = false; // in the list's chain of unregistered observers
  Kiv_BitSet flags_ = 0;
  bool isWeakReference_ = false;
  mutable bool isRegistered_ = false;
};

using NotifieeConst = PtrInterface::NotifieeConst;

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
  explicit SnapshotIterator(ListRawBase const& list);
  ~SnapshotIterator();
  SnapshotIterator(SnapshotIterator const&) = delete;
  SnapshotIterator& operator=(SnapshotIterator const&) = delete;

  NotifieeConst* get() const noexcept { return pos_ < size_ ? items_[pos_] : nullptr; }
  explicit operator bool() const noexcept { return pos_ < size_; }
  void advance();

private:
  void release(std::size_t i);
  static constexpr std::size_t kInline = 8;
  NotifieeConst* inline_[kInline];
  NotifieeConst** items_;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
};

// Tells every observer in `list` that implements `T` (when `filter`) or
// every observer (when not), by calling `handler` with `args`. A handler
// that throws is reported to that observer's onNotificationException(id);
// an exception from onNotificationException leaves the walk.
template <bool filter, class T, class... P, class... A>
void notifyEach(ListRawBase const& list, AttributeId id, void (T::*handler)(P...),
                A const&... args) {
  if (list.count() == 0) return;
  for (SnapshotIterator it(list); it; it.advance()) {
    NotifieeConst* n = it.get();
    try {
      Expect guard(ExceptionIds::any);
      T* t;
      if constexpr (filter)
        t = dynamic_cast<T*>(n);
      else
        t = static_cast<T*>(n);
      if (t) (t->*handler)(args...);
    } catch (...) {
      n->onNotificationException(id);
    }
  }
}

// The attribute id with which an observer is told that its onZeroReferences
// threw.
inline constexpr AttributeId kZeroReferencesAttributeId = 5;

// Tells every observer of `list` that its notifier's references are gone.
inline void notifyZeroReferences(ListRawBase const& list) {
  notifyEach<false>(list, kZeroReferencesAttributeId, &NotifieeConst::onZeroReferences);
}

} // namespace Kiv
