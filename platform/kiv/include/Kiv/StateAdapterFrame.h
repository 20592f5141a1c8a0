// The frame of every entity type's state adapter: the attribute log's twin
// of GenericIfFrame (Kiv/GenericIfEntity.h).
#pragma once

#include <Kiv/ReactorAdapter.h>
#include <Kiv/StreamAdapter.h>
#include <Kiv/internal/RecordProtocol.h>

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace Kiv {

// What one level of an entity type's state adapter streams is written as
// a class `Self` on `Base` (the adapter class of the level below, or
// Entity::KivNboAttrLogSa): its change handlers, decoder and pass, and its
// flow-out state class `Self::FlowOut`. This gives it the entity and the
// state typed as its level's.
template <class Self, class Base, class E> class StateAdapterLevel : public Base {
public:
  using Base::Base;
  // The entity type of this level.
  using KivLevelEntity = E;

  // The entity, or null.
  Ptr<E> notifier() const noexcept { return this->template kivNotifierAs<E>(); }
  // The flow-out state when it is this level's class (or a derived one's).
  auto flowOut() const noexcept { return this->template kivFlowOutAs<typename Self::FlowOut>(); }
  // A new flow-out state of this level's class, which derives from the
  // class of the level below: so each level's flowOut() may take the
  // state as its own by its count of levels.
  Ptr<NboAttrLog::FlowOut> flowOutIs(Ptr<NboAttrLog::Out> const& out, ConnectDesc const& connection,
                                     bool b, AttributeId startAttributeId) override {
    using Below =
        typename std::remove_cvref_t<decltype(std::declval<Base const&>().flowOut())>::element_type;
    static_assert(std::is_base_of_v<Below, typename Self::FlowOut> &&
                      Self::FlowOut::kLevels == Below::kLevels + 1,
                  "a level's flow-out state stands on the level below's");
    return this->template kivFlowOutNew<typename Self::FlowOut>(out, connection, b,
                                                                startAttributeId);
  }

protected:
  using IncomingRecord = Entity::KivNboAttrLogSa::IncomingRecord;
  using DeserializationOptions = StreamAdapter::DeserializationOptions;

  // One incoming record, by the first level from this one down whose
  // decoder takes it (Self::kivDecodes(id), then Self's decodeOwn, true
  // when it took it); else the framework's handling. One call through the
  // slot, however many levels the adapter has.
  void decodeRecord(AttributeId id, DeserializationOptions opts, U32 n,
                    IncomingRecord const& record) override {
    if (!kivDecodeIn(id, opts, n, record))
      Entity::KivNboAttrLogSa::decodeRecord(id, opts, n, record);
  }
  bool kivDecodeIn(AttributeId id, DeserializationOptions opts, U32 n,
                   IncomingRecord const& record) {
    if (Self::kivDecodes(id) && static_cast<Self*>(this)->decodeOwn(id, opts, n, record))
      return true;
    if constexpr (requires { typename Base::KivLevelEntity; })
      return Base::kivDecodeIn(id, opts, n, record);
    else
      return false;
  }
};

// The observer of an adapter: `Base` (an entity level's forwarding over a
// ReactorAdapter aimed at the adapter) which, held from outside once its
// adapter let it go, tells the adapter when its own last reference goes:
// the adapter's memory, which holds it, goes only then.
template <class Base> class FrameObserver final : public Base {
public:
  FrameObserver(Ptr<PtrInterface const> const& entity, typename Base::Owner* owner)
      : Base(entity, owner) {
    this->hasNotificationActiveIs(true);
  }
  // Gives up the hold its adapter has on it; false while another holds it.
  bool kivReleaseHold() const noexcept { return this->kivDropRef(); }

private:
  void kivLastReferenceReleased() override { this->kivOwner()->kivObserverGone(); }
};

// Marks a frame built as the base of another frame: the derived one makes
// the adapter's observer.
struct KivFrameBase {};

// The state adapter of one level of entity type E: the level `Level`
// (a StateAdapterLevel, or the adapter of a level below that adds nothing
// to it) in its frame, and the lifecycle every level shares. Each level's
// class can be an adapter of its own and the base of the next level's, but
// an adapter has one observer, `KivNboAttrLogSaAdapter_`, a
// `Forwarding<ReactorAdapter<Notifiee, Level>>`: the most derived frame's,
// whose forwarding carries every level's changes. It is built in place in
// a slot of a frame below (see kivObserverSlot), so that an adapter is one
// allocation holding one observer however many levels it has:
// - built, the most derived frame makes the observer, which registers on
//   the entity, then the adapter names the entity and each level does what
//   it does once built, lowest first;
// - the adapter holds the entity by a count unless it is weak;
// - zombie marking marks the adapter and its observer, once;
// - destroyed, the adapter takes its observer out of the entity's list; an
//   observer held from outside past the adapter's last reference (by a
//   notification walk, say) forwards nothing and keeps only the memory
//   (StreamAdapter::kivObserverGone).
// A frame's observer members act only while it is the frame that made the
// observer (the adapter's observer depth is this frame's): a frame built as
// another's base has none of its own.
template <class Level, class E, template <class> class Forwarding, class Notifiee>
class StateAdapterFrame : public Level {
  static constexpr bool kRoot = !requires { Level::kFrameDepth; };

public:
  using Kiv_BitSet = PtrInterface::NotifieeConst::Kiv_BitSet;
  // The adapter's observer, when this frame is the most derived. Built in
  // the adapter, it finds the adapter from its own address (kivOwnerOf).
  using KivNboAttrLogSaAdapter_ =
      FrameObserver<Forwarding<ReactorAdapter<Notifiee, Level, StateAdapterFrame>>>;
  // Counted from 1 at the lowest frame.
  static constexpr U8 kFrameDepth = [] {
    if constexpr (kRoot)
      return U8(1);
    else
      return U8(Level::kFrameDepth + 1);
  }();

  StateAdapterFrame(Kiv_BitSet bits, Ptr<E> const& entity, U32 n, Ptr<NboAttrLog::Out> const& out,
                    PtrInterface* parent)
      : StateAdapterFrame(KivFrameBase{}, bits, entity, n, out, parent) {
    ::new (this->kivObserverSlot()) KivNboAttrLogSaAdapter_(entity, this);
    this->kivObserverDepthIs(kFrameDepth);
    this->isRegisteredNotifieeIs(false);
    // The observer named the entity as it registered; no level adds to the
    // naming (their notifierIs only moves the observer), so the adapter's
    // own count is all that is left.
    this->PtrInterface::NotifieeConst::notifierIs(entity);
    kivLevelsBuilt();
  }
  ~StateAdapterFrame() override {
    KivNboAttrLogSaAdapter_* const o = kivOwnObserver();
    if (!o) return;
    observerDetach(*o);
    this->kivObserverDepthIs(0);
    o->~KivNboAttrLogSaAdapter_();
  }

  // The entity as this level's type, or null.
  Ptr<E> notifier() const noexcept { return this->template kivNotifierAs<E>(); }
  // The adapter's observer when this level is the most derived, else null.
  KivNboAttrLogSaAdapter_* kivNboAttrLogSaAdapter() const noexcept { return kivOwnObserver(); }
  // The adapter whose slot holds `observer`, the adapter's observer.
  static Level* kivOwnerOf(void const* observer) noexcept {
    auto* const at = static_cast<char const*>(observer) - kivObserverSlotOffset();
    return const_cast<StateAdapterFrame*>(reinterpret_cast<StateAdapterFrame const*>(at));
  }

  void hasNotificationActiveIs(bool active) override {
    if (active == this->hasNotificationActive()) return;
    Level::hasNotificationActiveIs(active);
    if (auto* const o = kivOwnObserver()) o->hasNotificationActiveIs(active);
  }
  // The observer moves before the adapter's own count does.
  void notifierIs(Ptr<PtrInterface const> const& entity) override {
    if (auto* const o = kivOwnObserver()) o->notifierIs(entity);
    Level::notifierIs(entity);
    this->isRegisteredNotifieeIs(false);
  }
  void kivDoZombieReactors(bool zombie) override {
    if (auto* const o = kivOwnObserver())
      this->kivZombieIs(o, zombie);
    else
      Level::kivDoZombieReactors(zombie);
  }

protected:
  // As the base of a derived level's frame: the levels below, without an
  // observer of this level's.
  StateAdapterFrame(KivFrameBase, Kiv_BitSet bits, Ptr<E> const& entity, U32 n,
                    Ptr<NboAttrLog::Out> const& out, PtrInterface* parent)
      : StateAdapterFrame(bits, entity, n, out, parent, KivFrameBase{}) {
    if (this->kivFlag(StreamAdapter::kWeakReference)) this->isWeakReferenceIs(true);
  }

  // Takes the observer off the entity and gives up the adapter's hold on
  // it; the number of observers that others still hold.
  U32 kivObserversRelease() noexcept override {
    U32 const held = Level::kivObserversRelease();
    auto* const o = kivOwnObserver();
    if (!o) return held;
    observerDetach(*o);
    return o->kivReleaseHold() ? held : held + 1;
  }

  // What each level does once built, with the entity named, lowest first.
  void kivLevelsBuilt() {
    if constexpr (!kRoot) Level::kivLevelsBuilt();
    if constexpr (requires { &Level::onBuilt; })
      if constexpr (std::is_same_v<decltype(&Level::onBuilt), void (Level::*)()>) this->onBuilt();
  }

  // Where the observer of the most derived frame is built: the slot of the
  // nearest frame that has one. A frame has one when its observer does not
  // fit the slot below (the lowest frame always does).
  void* kivObserverSlot() noexcept {
    if constexpr (kHasSlot)
      return slot_.bytes;
    else
      return Level::kivObserverSlot();
  }
  // Where that slot begins in the adapter. Every level derives from one
  // class alone, so each frame begins where the adapter does.
  static std::size_t kivObserverSlotOffset() noexcept {
    if constexpr (kHasSlot) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
      return offsetof(StateAdapterFrame, slot_);
#pragma GCC diagnostic pop
    } else {
      return Level::kivObserverSlotOffset();
    }
  }
  static constexpr bool kHasSlot = [] {
    if constexpr (kRoot)
      return true;
    else
      return sizeof(KivNboAttrLogSaAdapter_) > Level::kObserverSlotSize ||
             alignof(KivNboAttrLogSaAdapter_) > Level::kObserverSlotAlign;
  }();
  static constexpr std::size_t kObserverSlotSize = [] {
    if constexpr (kHasSlot)
      return sizeof(KivNboAttrLogSaAdapter_);
    else
      return Level::kObserverSlotSize;
  }();
  static constexpr std::size_t kObserverSlotAlign = [] {
    if constexpr (kHasSlot)
      return alignof(KivNboAttrLogSaAdapter_);
    else
      return Level::kObserverSlotAlign;
  }();

private:
  // The lowest frame's levels, given the arguments in the order a level
  // below takes them.
  StateAdapterFrame(Kiv_BitSet bits, Ptr<E> const& entity, U32 n, Ptr<NboAttrLog::Out> const& out,
                    PtrInterface* parent, KivFrameBase) requires kRoot
      : Level(bits, entity, n, out, parent) {}
  StateAdapterFrame(Kiv_BitSet bits, Ptr<E> const& entity, U32 n, Ptr<NboAttrLog::Out> const& out,
                    PtrInterface* parent, KivFrameBase) requires(!kRoot)
      : Level(KivFrameBase{}, bits, entity, n, out, parent) {}

  KivNboAttrLogSaAdapter_* kivOwnObserver() const noexcept {
    if (this->kivObserverDepth() != kFrameDepth) return nullptr;
    auto* const slot = const_cast<StateAdapterFrame*>(this)->kivObserverSlot();
    return std::launder(static_cast<KivNboAttrLogSaAdapter_*>(slot));
  }
  static void observerDetach(KivNboAttrLogSaAdapter_& o) noexcept {
    o.isRegisteredNotifieeIs(false);
    o.notifierIs(nullptr);
    o.kivReactorAdapterIs(nullptr);
  }

  struct alignas(KivNboAttrLogSaAdapter_) Slot {
    unsigned char bytes[sizeof(KivNboAttrLogSaAdapter_)];
  };
  struct NoSlot {};
  [[no_unique_address]] std::conditional_t<kHasSlot, Slot, NoSlot> slot_;
};

} // namespace Kiv
