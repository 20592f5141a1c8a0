// The frame of every entity type's state adapter: the attribute log's twin
// of GenericIfFrame (Kiv/GenericIfEntity.h).
#pragma once

#include <Kiv/ReactorAdapter.h>
#include <Kiv/StreamAdapter.h>
#include <Kiv/internal/RecordProtocol.h>

#include <type_traits>

namespace Kiv {

// What one level of an entity type's state adapter streams is written as
// a class `Self` on `Base` (the adapter class of the level below, or
// Entity::KivNboAttrLogSa): its change handlers, decoder and pass, and its
// flow-out state class `Self::FlowOut`. This gives it the entity and the
// state typed as its level's.
template <class Self, class Base, class E> class StateAdapterLevel : public Base {
public:
  using Base::Base;

  // The entity, or null.
  Ptr<E> notifier() const noexcept { return this->template kivNotifierAs<E>(); }
  // The flow-out state when it is this level's class (or a derived one's).
  auto flowOut() const noexcept { return this->template kivFlowOutAs<typename Self::FlowOut>(); }
  // A new flow-out state of this level's class.
  Ptr<NboAttrLog::FlowOut> flowOutIs(Ptr<NboAttrLog::Out> const& out, ConnectDesc const& connection,
                                     bool b, AttributeId startAttributeId) override {
    return this->template kivFlowOutNew<typename Self::FlowOut>(out, connection, b,
                                                                startAttributeId);
  }
};

// The observer a frame holds as a member: `Base` (an entity level's
// forwarding over a ReactorAdapter aimed at the adapter) which, held from
// outside once its adapter let it go, tells the adapter when its own last
// reference goes: the adapter's memory, which holds it, goes only then.
template <class Base> class FrameObserver final : public Base {
public:
  FrameObserver(Ptr<PtrInterface const> const& entity, typename Base::Owner* owner,
                StreamAdapter* home)
      : Base(entity, owner), home_(home) {
    this->hasNotificationActiveIs(true);
  }
  // Gives up the hold its adapter has on it; false while another holds it.
  bool kivReleaseHold() const noexcept { return this->kivDropRef(); }

private:
  void kivLastReferenceReleased() override { home_->kivObserverGone(); }

  StreamAdapter* home_;
};

// The state adapter of one level of entity type E: the level `Level`
// (a StateAdapterLevel) in its frame, which holds the level's observer, a
// `Forwarding<ReactorAdapter<Notifiee, Level>>`, as a member, so that an
// adapter is one allocation however many levels it has, and the lifecycle
// every level shares:
// - built, each level's observer registers on the entity and the level
//   above unregisters the one below: only the most derived stays
//   registered, so a change reaches the adapter once; every level's
//   observer names the entity and switches with the adapter;
// - the adapter holds the entity by a count unless it is weak;
// - zombie marking marks the adapter and its most derived observer, once;
// - destroyed, each level takes its observer out of the entity's list; an
//   observer held from outside past the adapter's last reference (by a
//   notification walk, say) forwards nothing and keeps only the memory
//   (StreamAdapter::kivObserverGone).
template <class Level, class E, template <class> class Forwarding, class Notifiee>
class StateAdapterFrame : public Level {
  static constexpr bool kRoot = !requires(Level & l) { l.kivNboAttrLogSaAdapter(); };

public:
  using Kiv_BitSet = PtrInterface::NotifieeConst::Kiv_BitSet;
  // The level's observer.
  using KivNboAttrLogSaAdapter_ = FrameObserver<Forwarding<ReactorAdapter<Notifiee, Level>>>;

  StateAdapterFrame(Kiv_BitSet bits, Ptr<E> const& entity, U32 n, Ptr<NboAttrLog::Out> const& out,
                    PtrInterface* parent)
      : Level(bits, entity, n, out, parent), observer_(entity, this, this) {
    if (this->kivFlag(StreamAdapter::kWeakReference)) this->isWeakReferenceIs(true);
    if constexpr (!kRoot) Level::kivNboAttrLogSaAdapter()->isRegisteredNotifieeIs(false);
    this->isRegisteredNotifieeIs(false);
    StateAdapterFrame::notifierIs(entity);
    // What the level itself does once built, with the entity named.
    if constexpr (requires { &Level::onBuilt; })
      if constexpr (std::is_same_v<decltype(&Level::onBuilt), void (Level::*)()>) this->onBuilt();
  }
  ~StateAdapterFrame() override { observerDetach(); }

  // The entity as this level's type, or null.
  Ptr<E> notifier() const noexcept { return this->template kivNotifierAs<E>(); }
  // This level's observer: the one registered on the entity when this
  // level is the most derived.
  KivNboAttrLogSaAdapter_* kivNboAttrLogSaAdapter() const noexcept {
    return const_cast<KivNboAttrLogSaAdapter_*>(&observer_);
  }

  void hasNotificationActiveIs(bool active) override {
    if (active == this->hasNotificationActive()) return;
    Level::hasNotificationActiveIs(active);
    observer_.hasNotificationActiveIs(active);
  }
  // Every level's observer follows, so each names the same entity; a root
  // level's observer moves before the adapter's own count does.
  void notifierIs(Ptr<PtrInterface const> const& entity) override {
    if constexpr (kRoot) {
      observer_.notifierIs(entity);
      Level::notifierIs(entity);
    } else {
      Level::notifierIs(entity);
      Level::kivNboAttrLogSaAdapter()->isRegisteredNotifieeIs(false);
      observer_.notifierIs(entity);
    }
    this->isRegisteredNotifieeIs(false);
  }
  void kivDoZombieReactors(bool zombie) override { this->kivZombieIs(&observer_, zombie); }

protected:
  // Each level takes its observer off the entity and gives up its hold on
  // it; the number of them that others still hold.
  U32 kivObserversRelease() noexcept override {
    U32 const held = Level::kivObserversRelease();
    observerDetach();
    return observer_.kivReleaseHold() ? held : held + 1;
  }

private:
  void observerDetach() noexcept {
    observer_.isRegisteredNotifieeIs(false);
    observer_.notifierIs(nullptr);
    observer_.kivReactorAdapterIs(nullptr);
  }

  KivNboAttrLogSaAdapter_ observer_;
};

} // namespace Kiv
