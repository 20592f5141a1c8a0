// The observer through which an owner (a state adapter, a generic
// interface) hears the entity it stands for.
#pragma once

#include <Kiv/Notifiee.h>

#include <type_traits>

namespace Kiv {

// The protocol of every observer that forwards an entity's changes to its
// owner: `Base` is the entity type's observer interface (X::Notifiee),
// `Owner` the class that owns the observer. The observer holds its owner
// without a count and its entity without one; it answers kivReactor() with
// the owner while it forwards. An owner going before its observer switches
// forwarding off (kivReactorAdapterIs(nullptr)): the observer then names no
// owner, though it keeps the pointer for the owner's own bookkeeping. The handlers come from each
// entity level's `ChangeForwarding`, which calls the owner's handler of the
// same name. The owner supplies what the observer hands it of its own
// life: kivForwardedException(id), kivForwardedZeroReferences(),
// kivForwardedNotifierGone() and, for a keyless collection change,
// collectionChanged(id).
//
// An observer built inside its owner (a state adapter's, see
// Kiv/StateAdapterFrame.h) names `Place`, which finds the owner from the
// observer's own address (`Place::kivOwnerOf(observer)`): such an
// observer keeps no pointer to it.
template <class Base, class O, class Place = void> class ReactorAdapter : public Base {
  static constexpr bool kStored = std::is_void_v<Place>;

public:
  using Owner = O;

  // Registers on `entity`; the owner is stored first, so the observer is
  // its owner's when it is linked. Weak before it names the entity: no
  // count is taken only to be given back.
  ReactorAdapter(Ptr<PtrInterface const> const& entity, Owner* owner) {
    this->flagsIs(PtrInterface::NotifieeConst::kConnected);
    ownerIs(owner);
    this->isRegisteredNotifieeIs(true);
    this->isWeakReferenceIs(true);
    this->notifierIs(entity);
  }

  // The owner while the observer forwards, else null.
  Owner* kivReactorAdapter() const noexcept {
    return this->flags() & PtrInterface::NotifieeConst::kConnected ? kivOwner() : nullptr;
  }
  // Null switches forwarding off; the bit lives in the flag word, so that
  // the owner's memory stays known to a frame that holds this observer.
  void kivReactorAdapterIs(Owner* owner) noexcept {
    if (owner) ownerIs(owner);
    this->flagsIs(owner ? this->flags() | PtrInterface::NotifieeConst::kConnected
                        : this->flags() & ~PtrInterface::NotifieeConst::kConnected);
  }
  PtrInterface* kivReactor() const override { return kivReactorAdapter(); }
  PtrInterface* kivRawReactor() const override { return kivReactorAdapter(); }

  // The owner switches with its observer, unless the observer is a zombie.
  void hasNotificationActiveIs(bool active) override {
    if (active == this->hasNotificationActive()) return;
    Base::hasNotificationActiveIs(active);
    if (Owner* const o = kivReactorAdapter(); o && !this->kivMarkedForDeletion())
      o->hasNotificationActiveIs(active);
  }

  void onNotificationException(AttributeId id) override {
    if (Owner* const o = kivReactorAdapter()) o->kivForwardedException(id);
  }

  // The entity's references are gone: the owner hears it and the observer
  // stops listening, forgetting the entity, whose list will not clear it.
  void onZeroReferences() override {
    if (Owner* const o = kivReactorAdapter()) o->kivForwardedZeroReferences();
    hasNotificationActiveIs(false);
    this->notifierIs(nullptr);
  }

  // The entity went while this observer was switched off, so it was not
  // told of its end.
  void onNotifierGone() override {
    if (Owner* const o = kivReactorAdapter()) o->kivForwardedNotifierGone();
  }

  // A zombie's notification is off; reviving switches the observer on, and
  // its owner only when asked.
  virtual void kivDoZombieReactors(bool zombie) {
    if (zombie == this->kivMarkedForDeletion()) return;
    if (this->notifier()) hasNotificationActiveIs(!zombie);
    this->kivMarkedForDeletionIs(zombie);
  }

protected:
  // The owner, forwarding or not.
  Owner* kivOwner() const noexcept {
    if constexpr (kStored)
      return owner_;
    else
      return Place::kivOwnerOf(this);
  }

private:
  void ownerIs(Owner* owner) noexcept {
    if constexpr (kStored)
      owner_ = owner;
    else
      KIV_INVARIANT(owner == kivOwner());
  }

  struct NotStored {};
  [[no_unique_address]] std::conditional_t<kStored, Owner*, NotStored> owner_{};
};

} // namespace Kiv
