// Intrusively counted objects and the pointers that hold them.
#pragma once

#include <Kiv/Types.h>

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace Kiv {

class KivType;
namespace detail {
class ListWalk;
}

// Makes every count change atomic from now on. Off by default: the model
// runs on one thread and pays nothing for it.
void threadSafePtrIs(bool on) noexcept;
bool threadSafePtr() noexcept;

// The count operations, inline: every Ptr copy and release runs them, so
// they read the switch in place instead of calling into the library.
namespace detail {
extern std::atomic<bool> gThreadSafePtr;
inline bool threadSafeNow() noexcept { return gThreadSafePtr.load(std::memory_order_relaxed); }
inline U32 countAdd(U32& word, U32 delta) noexcept {
  if (threadSafeNow()) return std::atomic_ref<U32>(word).fetch_add(delta) + delta;
  return word += delta;
}
inline U32 countSub(U32& word, U32 delta) noexcept {
  if (threadSafeNow()) return std::atomic_ref<U32>(word).fetch_sub(delta) - delta;
  return word -= delta;
}
inline U32 wordLoad(U32 const& word) noexcept {
  if (threadSafeNow()) return std::atomic_ref<U32>(const_cast<U32&>(word)).load();
  return word;
}
inline void wordOr(U32& word, U32 bits) noexcept {
  if (threadSafeNow())
    std::atomic_ref<U32>(word).fetch_or(bits);
  else
    word |= bits;
}
inline void wordAnd(U32& word, U32 bits) noexcept {
  if (threadSafeNow())
    std::atomic_ref<U32>(word).fetch_and(bits);
  else
    word &= bits;
}
} // namespace detail

// Base of every counted object. One word holds the count in its low 29 bits
// and three flag bits on top. An object starts with one reference, the
// creation reference, which `make` hands to its first `Ptr`; so a `Ptr` taken
// on `this` inside a constructor cannot free the half-built object.
class PtrInterface {
public:
  static constexpr U32 kMarkedForDeletion = 0x80000000u;
  static constexpr U32 kNotificationActive = 0x20000000u;
  static constexpr U32 kFlagBits = 0xe0000000u;
  static constexpr U32 kCountBits = ~kFlagBits;

  class NotifieeConst;

  PtrInterface() noexcept = default;
  PtrInterface(PtrInterface const&) noexcept {}
  PtrInterface& operator=(PtrInterface const&) noexcept { return *this; }
  virtual ~PtrInterface() = default;

  // Told by the framework when an entity's last reference is released
  // (Kiv::Entity); other counted objects never hear it. Declared here for
  // its slot, before fwkType's.
  virtual void zeroReferencesIs(bool) {}
  // The descriptor of the object's most derived type.
  virtual KivType const* fwkType() const;
  static KivType* _fwkType();

  // The number of references, flags aside.
  U32 references() const noexcept { return detail::wordLoad(word_) & kCountBits; }
  U32 kivRefWord() const noexcept { return detail::wordLoad(word_); }

  void newRef() const noexcept { detail::countAdd(word_, 1); }
  void deleteRef() const {
    if ((detail::countSub(word_, 1) & kCountBits) == 0) lastReferenceReleased();
  }

  bool kivMarkedForDeletion() const noexcept { return kivRefWord() & kMarkedForDeletion; }
  void kivMarkedForDeletionIs(bool marked) const noexcept { flagIs(kMarkedForDeletion, marked); }
  bool kivNotificationActive() const noexcept { return kivRefWord() & kNotificationActive; }

protected:
  void kivNotificationActiveIs(bool active) const noexcept { flagIs(kNotificationActive, active); }
  // Runs when the last reference is released; frees the object by default.
  virtual void kivLastReferenceReleased();
  // Releases a reference without running the last-reference hook; true when
  // none is left. For a hook that held the object while it decided.
  bool kivDropRef() const noexcept { return (detail::countSub(word_, 1) & kCountBits) == 0; }

private:
  friend class detail::ListWalk;
  // Out of line: the rare end of deleteRef, kept off the inline path.
  [[gnu::noinline]] void lastReferenceReleased() const;
  void flagIs(U32 bit, bool on) const noexcept {
    on ? detail::wordOr(word_, bit) : detail::wordAnd(word_, ~bit);
  }
  mutable U32 word_ = 1;
};

template <class T> class Ptr;

// A counted pointer; `Ptr<T const>` holds an object it may only read.
template <class T> class Ptr {
public:
  using element_type = T;

  Ptr() noexcept = default;
  Ptr(std::nullptr_t) noexcept {}
  Ptr(T* p) noexcept : p_(p) {
    if (p_) p_->newRef();
  }
  Ptr(Ptr const& o) noexcept : Ptr(o.p_) {}
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  requires std::convertible_to<U*, T*> Ptr(Ptr<U> const& o)
  noexcept : Ptr(o.ptr()) {}
  template <class U>
  requires std::convertible_to<U*, T*> Ptr(Ptr<U>&& o)
  noexcept : p_(o.release()) {}
  ~Ptr() {
    if (p_) p_->deleteRef();
  }

  Ptr& operator=(Ptr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Takes over a reference the caller already owns.
  static Ptr adopt(T* p) noexcept {
    Ptr r;
    r.p_ = p;
    return r;
  }
  // Gives up the reference without releasing it.
  T* release() noexcept { return std::exchange(p_, nullptr); }

  T* ptr() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  template <class U> friend bool operator==(Ptr const& a, Ptr<U> const& b) noexcept {
    return a.ptr() == b.ptr();
  }
  friend bool operator==(Ptr const& a, std::nullptr_t) noexcept { return !a.p_; }

private:
  T* p_ = nullptr;
};

[[noreturn]] void throwNullValidPtr();

// A counted pointer that is never null: building one from null raises the
// range error "null ValidPtr".
template <class T> class ValidPtr : public Ptr<T> {
public:
  ValidPtr(T* p) : Ptr<T>(p) { check(); }
  ValidPtr(Ptr<T> const& p) : Ptr<T>(p) { check(); }
  ValidPtr(Ptr<T>&& p) : Ptr<T>(std::move(p)) { check(); }
  template <class U>
  requires std::convertible_to<U*, T*> ValidPtr(Ptr<U> const& p) : Ptr<T>(p) { check(); }

private:
  void check() const {
    if (!this->ptr()) throwNullValidPtr();
  }
};

// Allocates a counted object and hands its creation reference to a `Ptr`.
template <class T, class... Args> Ptr<T> make(Args&&... args) {
  return Ptr<T>::adopt(new T(std::forward<Args>(args)...));
}

namespace detail {

// What a dynamic_cast from a U to a T gave for one dynamic type, from one
// U subobject: the offset of the T from the whole object, or kNoCast.
struct CastEntry {
  std::type_info const* type;
  std::ptrdiff_t from;
  std::ptrdiff_t to;
};
inline constexpr std::ptrdiff_t kNoCast = PTRDIFF_MIN;
inline constexpr int kCastEntries = 32;

// The casts from U to T worked out so far, one entry per dynamic type met,
// each written once and kept for the process.
template <class T, class U> inline std::atomic<CastEntry const*> castEntries[kCastEntries];

template <class T, class U>
[[gnu::noinline]] T* castLearn(U* p, std::type_info const* type, std::ptrdiff_t from) noexcept {
  auto& table = castEntries<std::remove_cv_t<T>, std::remove_cv_t<U>>;
  T* const t = dynamic_cast<T*>(p);
  auto* const whole = static_cast<char const*>(dynamic_cast<void const*>(p));
  std::ptrdiff_t const to =
      t ? reinterpret_cast<char const*>(static_cast<void const*>(t)) - whole : kNoCast;
  auto* const entry = new (std::nothrow) CastEntry{type, from, to};
  if (!entry) return t;
  for (auto& slot : table) {
    CastEntry const* expected = nullptr;
    if (slot.compare_exchange_strong(expected, entry, std::memory_order_release,
                                     std::memory_order_acquire))
      return t;
    if (expected->type == type && expected->from == from) break; // another thread's
  }
  delete entry;
  return t;
}

} // namespace detail

// dynamic_cast<T*>(p), remembered per dynamic type: the interfaces of the
// framework's libraries have no key functions, so a plain cast between them
// compares type names. Same result as the cast, for every p.
template <class T, class U> T* kivDynamicCast(U* p) noexcept {
  if constexpr (std::is_convertible_v<U*, T*>) {
    return p;
  } else {
    if (!p) return nullptr;
    std::type_info const* const type = &typeid(*p);
    auto* const whole = static_cast<char const*>(dynamic_cast<void const*>(p));
    std::ptrdiff_t const from = reinterpret_cast<char const*>(static_cast<void const*>(p)) - whole;
    for (auto& slot : detail::castEntries<std::remove_cv_t<T>, std::remove_cv_t<U>>) {
      detail::CastEntry const* const e = slot.load(std::memory_order_acquire);
      if (!e) break;
      if (e->type != type || e->from != from) continue;
      if (e->to == detail::kNoCast) return nullptr;
      return static_cast<T*>(static_cast<void*>(const_cast<char*>(whole) + e->to));
    }
    return detail::castLearn<T, U>(p, type, from);
  }
}

// Checked casts between counted pointers.
template <class T, class U> Ptr<T> dynamicPtrCast(Ptr<U> const& p) noexcept {
  return Ptr<T>(kivDynamicCast<T>(p.ptr()));
}
template <class T, class U> Ptr<T> staticPtrCast(Ptr<U> const& p) noexcept {
  return Ptr<T>(static_cast<T*>(p.ptr()));
}

} // namespace Kiv
