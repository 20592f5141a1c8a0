// Intrusively counted objects and the pointers that hold them.
#pragma once

#include <Kiv/Types.h>

#include <concepts>
#include <cstddef>
#include <utility>

namespace Kiv {

class KivType;

// Makes every count change atomic from now on. Off by default: the model
// runs on one thread and pays nothing for it.
void threadSafePtrIs(bool on) noexcept;
bool threadSafePtr() noexcept;

namespace detail {
U32 countAdd(U32& word, U32 delta) noexcept; // returns the new word
U32 countSub(U32& word, U32 delta) noexcept;
U32 wordLoad(U32 const& word) noexcept;
void wordOr(U32& word, U32 bits) noexcept;
void wordAnd(U32& word, U32 bits) noexcept;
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

  // The descriptor of the object's most derived type.
  virtual KivType const* fwkType() const;
  static KivType* _fwkType();

  // The number of references, flags aside.
  U32 references() const noexcept { return detail::wordLoad(word_) & kCountBits; }
  U32 kivRefWord() const noexcept { return detail::wordLoad(word_); }

  void newRef() const noexcept { detail::countAdd(word_, 1); }
  void deleteRef() const;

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

// Checked casts between counted pointers.
template <class T, class U> Ptr<T> dynamicPtrCast(Ptr<U> const& p) noexcept {
  return Ptr<T>(dynamic_cast<T*>(p.ptr()));
}
template <class T, class U> Ptr<T> staticPtrCast(Ptr<U> const& p) noexcept {
  return Ptr<T>(static_cast<T*>(p.ptr()));
}

} // namespace Kiv
