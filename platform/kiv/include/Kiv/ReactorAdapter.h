// The observer through which an owner (a state adapter, a generic
// interface) hears the entity it stands for.
#pragma once

#include <Kiv/Notifiee.h>

namespace Kiv {

// The protocol of every observer that forwards an entity's changes to its
// owner: `Base` is the entity type's observer interface (X::Notifiee),
// `Owner` the class that owns the observer. The observer holds its owner
// without a count (the owner's destructor clears it) and its entity without
// one; it answers kivReactor() with the owner. The handlers come from each
// entity level's `ChangeForwarding`, which calls the owner's handler of the
// same name. The owner supplies what the observer hands it of its own
// life: kivForwardedException(id), kivForwardedZeroReferences(),
// kivForwardedNotifierGone() and, for a keyless collection change,
// collectionChanged(id).
template <class Base, class O> class ReactorAdapter : public Base {
public:
  using Owner = O;

  // Registers on `entity`; the owner is stored first, so the observer is
  // its owner's when it is linked.
  ReactorAdapter(Ptr<PtrInterface const> const& entity, Owner* owner) {
    this->flagsIs(PtrInterface::NotifieeConst::kConnected);
    owner_ = owner;
    this->isRegisteredNotifieeIs(true);
    this->notifierIs(entity);
    this->isWeakReferenceIs(true);
  }

  Owner* kivReactorAdapter() const noexcept { return owner_; }
  void kivReactorAdapterIs(Owner* owner) noexcept { owner_ = owner; }
  PtrInterface* kivReactor() const override { return owner_; }
  PtrInterface* kivRawReactor() const override { return owner_; }

  // The owner switches with its observer, unless the observer is a zombie.
  void hasNotificationActiveIs(bool active) override {
    if (active == this->hasNotificationActive()) return;
    Base::hasNotificationActiveIs(active);
    if (owner_ && !this->kivMarkedForDeletion()) owner_->hasNotificationActiveIs(active);
  }

  void onNotificationException(AttributeId id) override {
    if (owner_) owner_->kivForwardedException(id);
  }

  // The entity's references are gone: the owner hears it and the observer
  // stops listening, forgetting the entity, whose list will not clear it.
  void onZeroReferences() override {
    if (owner_) owner_->kivForwardedZeroReferences();
    hasNotificationActiveIs(false);
    this->notifierIs(nullptr);
  }

  // The entity went while this observer was switched off, so it was not
  // told of its end.
  void onNotifierGone() override {
    if (owner_) owner_->kivForwardedNotifierGone();
  }

  // A zombie's notification is off; reviving switches the observer on, and
  // its owner only when asked.
  virtual void kivDoZombieReactors(bool zombie) {
    if (zombie == this->kivMarkedForDeletion()) return;
    if (this->notifier()) hasNotificationActiveIs(!zombie);
    this->kivMarkedForDeletionIs(zombie);
  }

private:
  Owner* owner_ = nullptr;
};

} // namespace Kiv
