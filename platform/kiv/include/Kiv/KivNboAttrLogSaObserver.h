// The observer through which a state adapter hears its entity.
#pragma once

#include <Kiv/StreamAdapter.h>

namespace Kiv {

// The protocol of every state adapter's observer object: `Base` is the
// entity type's observer interface (X::Notifiee), `Adapter` the adapter
// class that owns the observer. The observer holds its adapter without a
// count (the adapter's destructor clears it) and its entity without one;
// it answers kivReactor() with the adapter, so observer lists put it at
// their head. The forwarding handlers are the adapter classes' own.
template <class Base, class Adapter> class KivNboAttrLogSaObserver : public Base {
public:
  // Registers on `entity` and switches notification on. The adapter is
  // stored first: the observer is an adapter's when it is linked.
  KivNboAttrLogSaObserver(Ptr<PtrInterface const> const& entity, Adapter* adapter) {
    this->flagsIs(StreamAdapter::kConnected);
    adapter_ = adapter;
    this->isRegisteredNotifieeIs(true);
    this->notifierIs(entity);
    this->isWeakReferenceIs(true);
  }

  Adapter* kivReactorAdapter() const noexcept { return adapter_; }
  void kivReactorAdapterIs(Adapter* adapter) noexcept { adapter_ = adapter; }
  PtrInterface* kivReactor() const override { return adapter_; }
  PtrInterface* kivRawReactor() const override { return adapter_; }

  // The adapter switches with its observer, unless the observer is a zombie.
  void hasNotificationActiveIs(bool active) override {
    if (active == this->hasNotificationActive()) return;
    Base::hasNotificationActiveIs(active);
    if (adapter_ && !this->kivMarkedForDeletion()) adapter_->hasNotificationActiveIs(active);
  }

  void onNotificationException(AttributeId id) override {
    if (adapter_) adapter_->Entity::KivNboAttrLogSa::onNotificationException(id);
  }

  // The entity goes: the adapter lets go of it and the observer stops
  // listening, forgetting the entity, whose list will not clear it.
  void onZeroReferences() override {
    if (adapter_) adapter_->Entity::KivNboAttrLogSa::onZeroReferences();
    hasNotificationActiveIs(false);
    this->notifierIs(nullptr);
  }

  // The entity went while this observer was switched off, so it was not
  // told of its end: its adapter must let go of the entity all the same.
  void onNotifierGone() override {
    if (adapter_ && adapter_->PtrInterface::NotifieeConst::notifier())
      adapter_->Entity::KivNboAttrLogSa::onZeroReferences();
  }

  // A zombie's notification is off; reviving switches the observer on, and
  // its adapter only when asked.
  virtual void kivDoZombieReactors(bool zombie) {
    if (zombie == this->kivMarkedForDeletion()) return;
    if (this->notifier()) hasNotificationActiveIs(!zombie);
    this->kivMarkedForDeletionIs(zombie);
  }

private:
  Adapter* adapter_ = nullptr;
};

// Detaches and releases an adapter's own observer, as the adapter's
// destructor does.
template <class Observer> void kivNboAttrLogSaObserverDel(Ptr<Observer>& observer) noexcept {
  if (!observer) return;
  observer->isRegisteredNotifieeIs(false);
  observer->notifierIs(nullptr);
  observer->kivReactorAdapterIs(nullptr);
  observer = nullptr;
}

} // namespace Kiv
