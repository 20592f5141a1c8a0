#include <Inventory/VoltageRailKivNboAttrLogSa.h>

namespace Inventory {

using Adapter = VoltageRail::KivNboAttrLogSa;
using Base = Sensor::VoltageSensor::KivNboAttrLogSa;

// Of the adapter's observers only its own stays registered: a change
// reaches the adapter once.
Adapter::KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<VoltageRail> const& entity, Kiv::U32 n,
                         Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent)
    : Base(bits, entity, n, out, parent) {
  observer_ = KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(entity, this);
  if (kivFlag(kWeakReference)) isWeakReferenceIs(true);
  Base::kivNboAttrLogSaAdapter()->isRegisteredNotifieeIs(false);
  isRegisteredNotifieeIs(false);
  KivNboAttrLogSa::notifierIs(entity);
}

Adapter::~KivNboAttrLogSa() { Kiv::kivNboAttrLogSaObserverDel(observer_); }

Adapter::FlowOut::~FlowOut() = default;

Kiv::Ptr<VoltageRail> Adapter::notifier() const noexcept { return kivNotifierAs<VoltageRail>(); }

Kiv::Ptr<Adapter::FlowOut> Adapter::flowOut() const noexcept { return kivFlowOutAs<FlowOut>(); }

void Adapter::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  Base::hasNotificationActiveIs(active);
  if (observer_) observer_->hasNotificationActiveIs(active);
}

void Adapter::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& entity) {
  // The level below follows, so every observer names the same entity.
  Base::notifierIs(entity);
  Base::kivNboAttrLogSaAdapter()->isRegisteredNotifieeIs(false);
  if (observer_) observer_->notifierIs(entity);
  isRegisteredNotifieeIs(false);
}

void Adapter::kivDoZombieReactors(bool zombie) { kivZombieIs(observer_.ptr(), zombie); }

Kiv::Ptr<Kiv::NboAttrLog::FlowOut> Adapter::flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                      Kiv::ConnectDesc const& connection, bool b,
                                                      Kiv::AttributeId startAttributeId) {
  return kivFlowOutNew<FlowOut>(out, connection, b, startAttributeId);
}

// The records of the limits are written by their writers; until then a
// change of one sends nothing.
void Adapter::onOverrideVoutUvLimit() {}
void Adapter::onOverrideVoutOvLimit() {}
void Adapter::onOverridePowerGoodOff() {}

Kiv::Ptr<Adapter::KivNboAttrLogSaAdapter_>
Adapter::KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(Kiv::Ptr<VoltageRail> const& entity,
                                                            VoltageRail::KivNboAttrLogSa* adapter) {
  auto o = Kiv::make<KivNboAttrLogSaAdapter_>(entity, adapter);
  o->hasNotificationActiveIs(true);
  return o;
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
VoltageRail::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                               Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                               Kiv::PtrInterface* parent) {
  return kivNboAttrLogSaIsFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory
