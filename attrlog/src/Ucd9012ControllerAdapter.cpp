/*
 * Supplies the log adapter of each controller kind, a thin level above the controller base's
 * adapter, and the entity method that hands it out. The constructor makes a separate observer for
 * the entity; the adapter owns it and passes activation and entity changes to the base level first
 * and to the observer second, so the two stay in step. The attribute handlers hold no logic of
 * their own and forward to the base level. The kinds come from a .def list that drives the
 * explicit instantiations at the end.
 */
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>

namespace Inventory {

namespace {
using Base = Ucd9012ControllerBase::KivNboAttrLogSa;
} // namespace

template <class K, bool d>
ControllerKind<K, d>::KivNboAttrLogSa::KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<K> const& entity,
                                                       Kiv::U32 n,
                                                       Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                       Kiv::PtrInterface* parent)
    : Base(bits, entity, n, out, parent) {
  // The observer has to exist before the notifierIs call at the end of the constructor, which
  // skips a null observer_ and would then leave it out.
  observer_ = KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(entity, this);
  if (kivFlag(kWeakReference)) isWeakReferenceIs(true);
  Base::kivNboAttrLogSaAdapter()->isRegisteredNotifieeIs(false);
  isRegisteredNotifieeIs(false);
  KivNboAttrLogSa::notifierIs(entity);
}

template <class K, bool d> ControllerKind<K, d>::KivNboAttrLogSa::~KivNboAttrLogSa() {
  // The observer was given a raw pointer to this adapter, so it is handed over for removal before
  // the adapter itself is gone.
  Kiv::reactorAdapterDel(observer_);
}

template <class K, bool d>
Kiv::Ptr<K> ControllerKind<K, d>::KivNboAttrLogSa::notifier() const noexcept {
  return kivNotifierAs<K>();
}

template <class K, bool d>
Ucd9012ControllerBase::NotifieeConst*
ControllerKind<K, d>::KivNboAttrLogSa::kivObserver() const noexcept {
  // The pointer is borrowed: observer_ keeps the ownership, so it must not be held past this
  // adapter's life.
  return observer_.ptr();
}

template <class K, bool d>
void ControllerKind<K, d>::KivNboAttrLogSa::hasNotificationActiveIs(bool active) {
  // A repeated value stops here, so neither the base level nor the observer is set to the same
  // state twice.
  if (active == hasNotificationActive()) return;
  Base::hasNotificationActiveIs(active);
  if (observer_) observer_->hasNotificationActiveIs(active);
}

template <class K, bool d>
void ControllerKind<K, d>::KivNboAttrLogSa::notifierIs(
    Kiv::Ptr<Kiv::PtrInterface const> const& entity) {
  // The levels below follow, so every observer names the same entity.
  Base::notifierIs(entity);
  // The same two calls as in the constructor, repeated at each change of entity, so that attaching
  // a new one does not leave the base level's adapter or this one flagged as registered.
  Base::kivNboAttrLogSaAdapter()->isRegisteredNotifieeIs(false);
  if (observer_) observer_->notifierIs(entity);
  isRegisteredNotifieeIs(false);
}

template <class K, bool d>
void ControllerKind<K, d>::KivNboAttrLogSa::kivDoZombieReactors(bool zombie) {
  // Only the observer made by this level is marked; the base level's version is not called from
  // here.
  kivZombieIs(observer_.ptr(), zombie);
}

// clang-format off
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onHasWatchdog() { Base::onHasWatchdog(); }
// The forwards in this list name Base explicitly: an unqualified call would find the same method
// of this class again and recurse without end.
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onIsMainController() { Base::onIsMainController(); }
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onRail(Kiv::U8 id) { Base::onRail(id); }
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onExternalVoltageRail(Kiv::U32 key) { Base::onExternalVoltageRail(key); }
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onLocation() { Base::onLocation(); }
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onKernelPanicEeprom() { Base::onKernelPanicEeprom(); }
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onKernelPanicEepromWriteProtect() { Base::onKernelPanicEepromWriteProtect(); }
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onReloadCauseSortKey() { Base::onReloadCauseSortKey(); }
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onCause(Kiv::U32 key) { Base::onCause(key); }
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onPsocCause(Kiv::U32 key) { Base::onPsocCause(key); }
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onPageFaultCause(Kiv::U32 key) { Base::onPageFaultCause(key); }
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onShutdownEnabled() { Base::onShutdownEnabled(); }
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onPollingEnabled() { Base::onPollingEnabled(); }
template <class K, bool d> void ControllerKind<K, d>::KivNboAttrLogSa::onInMainPowerDomain() { Base::onInMainPowerDomain(); }
// clang-format on

template <class K, bool d>
auto ControllerKind<K, d>::KivNboAttrLogSa::KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(
    Kiv::Ptr<K> const& entity, KivNboAttrLogSa* adapter) -> Kiv::Ptr<KivNboAttrLogSaAdapter_> {
  // Activation waits until the observer is fully built. The adapter passed in is still under
  // construction when its own constructor makes this call.
  auto o = Kiv::make<KivNboAttrLogSaAdapter_>(entity, adapter);
  o->hasNotificationActiveIs(true);
  return o;
}

// Only an adapter of the kind itself is reused: one of the controller
// base's class, or of another kind, is replaced.
template <class K, bool d>
Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
ControllerKind<K, d>::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                        Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                        Kiv::PtrInterface* parent) {
  // The downcast is not checked at run time. It holds because K is the class that derives from
  // this template with itself as the argument.
  return kivNboAttrLogSaIsFor<KivNboAttrLogSa>(static_cast<K*>(this), bits, n, out, parent);
}

// The member definitions are visible only in this source file, so a kind has to be instantiated
// here; one left out of the .def list would compile where it is used and then fail to link.
#define PELMORA_KIND(Kind, kInDirectory)                                                           \
  template class ControllerKind<Kind, kInDirectory>::KivNboAttrLogSa;                              \
  template Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>                                             \
  ControllerKind<Kind, kInDirectory>::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet, Kiv::U32,  \
                                                        Kiv::Ptr<Kiv::NboAttrLog::Out> const&,     \
                                                        Kiv::PtrInterface*);
#include <Inventory/Ucd9012ControllerKinds.def>

} // namespace Inventory
