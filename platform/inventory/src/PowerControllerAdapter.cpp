/*
 * Carries two attributes of a power controller, autoStartPowerProgram and resetGpioPin, between
 * the entity and an attribute-log stream. Local changes go out through doNotification and the
 * on... methods, a flow-out pass goes through handleAttrFlowOut, and incoming records arrive in
 * kivDeserialize. Ids outside this level's range go to the Smbus::Device level. A separate
 * observer_ object is kept on the same entity and in the same active state as the adapter.
 */
#include <Inventory/PowerControllerKivNboAttrLogSa.h>
#include <Kiv/KivAttr.h>

namespace Inventory {

using Kiv::AttributeId;
using Adapter = PowerController::KivNboAttrLogSa;

namespace {

// The two ids must be adjacent and in this order: kivAttrFor indexes a two-entry table by id -
// kFirst, and kivDeserialize takes an in-range id that is not the first to be the second.
constexpr AttributeId kFirst = PowerController::autoStartPowerProgramId;
constexpr AttributeId kLast = PowerController::resetGpioPinId;

using Mark = Kiv::DirtyMark<Adapter>;

} // namespace

Adapter::KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<PowerController> const& entity, Kiv::U32 n,
                         Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent)
    : Smbus::Device::KivNboAttrLogSa(bits, entity, n, out, parent) {
  // Must come before notifierIs below, which passes the entity to observer_ only when there is
  // one.
  observer_ = KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(entity, this);
  if (kivFlag(kWeakReference)) isWeakReferenceIs(true);
  // Registration is switched off for both the base level's adapter and this one before the entity
  // is set; notifierIs does it again after each change of entity.
  Smbus::Device::KivNboAttrLogSa::kivNboAttrLogSaAdapter()->isRegisteredNotifieeIs(false);
  isRegisteredNotifieeIs(false);
  KivNboAttrLogSa::notifierIs(entity);
}

// The observer was made with a raw pointer to this adapter, so it is given up before the adapter
// goes away.
Adapter::~KivNboAttrLogSa() { Kiv::reactorAdapterDel(observer_); }

Adapter::FlowOut::~FlowOut() = default;

// May be null, so onResetGpioPin and kivDeserialize test the result before using it.
Kiv::Ptr<PowerController> Adapter::notifier() const noexcept {
  return kivNotifierAs<PowerController>();
}

Kiv::Ptr<Adapter::FlowOut> Adapter::flowOut() const noexcept { return kivFlowOutAs<FlowOut>(); }

Kiv::KivAttr const* Adapter::kivAttrFor(AttributeId id) noexcept {
  // Built on the first call, by looking the names up in the descriptor, so they must match those
  // given to attr there. The order must follow the ids: autoStartPowerProgramId gives index 0,
  // resetGpioPinId index 1, and an id outside the range gives null.
  static Kiv::KivAttr const* const attrs[] = {
      kivAttrOf(PowerController::_fwkType(), "autoStartPowerProgram"),
      kivAttrOf(PowerController::_fwkType(), "resetGpioPin"),
  };
  return id >= kFirst && id <= kLast ? attrs[id - kFirst] : nullptr;
}

void Adapter::hasNotificationActiveIs(bool active) {
  // An unchanged state stops here, so neither the base nor the observer is told twice.
  if (active == hasNotificationActive()) return;
  Smbus::Device::KivNboAttrLogSa::hasNotificationActiveIs(active);
  if (observer_) observer_->hasNotificationActiveIs(active);
}

void Adapter::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& entity) {
  Smbus::Device::KivNboAttrLogSa::notifierIs(entity);
  // Repeated on each change of entity, after the base has taken the new one; this level's own
  // registration is switched off last, once the observer follows the same entity.
  Smbus::Device::KivNboAttrLogSa::kivNboAttrLogSaAdapter()->isRegisteredNotifieeIs(false);
  if (observer_) observer_->notifierIs(entity);
  isRegisteredNotifieeIs(false);
}

void Adapter::kivDoZombieReactors(bool zombie) { kivZombieIs(observer_.ptr(), zombie); }

Kiv::Ptr<Kiv::NboAttrLog::FlowOut> Adapter::flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                      Kiv::ConnectDesc const& connection, bool b,
                                                      AttributeId startAttributeId) {
  // Has to create this class's FlowOut, because flowOut() later hands the object back as that
  // type.
  return kivFlowOutNew<FlowOut>(out, connection, b, startAttributeId);
}

// ---- outgoing

void Adapter::onAutoStartPowerProgram() {
  AttributeId const id = PowerController::autoStartPowerProgramId;
  kivScalarOutOf(this, id, 1, kivAttrFor(id),
                 [](auto const& p) { return p.autoStartPowerProgram(); });
}

void Adapter::onResetGpioPin() {
  // The local pointer keeps the entity alive for the whole call, as the lambda below captures it
  // by reference.
  Kiv::Ptr<PowerController> const p = notifier();
  if (!p) return;
  AttributeId const id = PowerController::resetGpioPinId;
  kivReferenceOut(id, kivAttrFor(id), Mark{this, id}, [&] { return p->resetGpioPin(); });
}

void Adapter::doNotification(AttributeId id, void* key) {
  switch (id) {
    case PowerController::autoStartPowerProgramId:
      return onAutoStartPowerProgram();
    case PowerController::resetGpioPinId:
      return onResetGpioPin();
    default:
      // The key matters only to the levels below; the two attributes handled here are single
      // values and ignore it.
      return Smbus::Device::KivNboAttrLogSa::doNotification(id, key);
  }
}

AttributeId Adapter::handleAttrFlowOut(AttributeId from) {
  // Held in a local so that the raw pointers passed below stay valid during the pass. The base
  // level's pass goes in as a callback that takes the id to start from.
  Kiv::Ptr<FlowOut> const fo = flowOut();
  return kivFlowOutPass(
      fo.ptr(), from, kFirst, kLast,
      [&](AttributeId f) { return Smbus::Device::KivNboAttrLogSa::handleAttrFlowOut(f); },
      kivDirtyScalarStep(this, fo.ptr()));
}

// ---- incoming

void Adapter::kivDeserialize(AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                             IncomingRecord const& record) {
  Kiv::Ptr<PowerController> const p = notifier();
  // Without an entity even this level's own ids go to the base, so the code below can use p
  // freely.
  if (id < kFirst || id > kLast || !p)
    return Smbus::Device::KivNboAttrLogSa::kivDeserialize(id, opts, n, record);
  Kiv::NboAttrLog::In& in = *record.input();
  if (id == PowerController::autoStartPowerProgramId) {
    // The value is read before applying() is tested, so the input moves past it either way. When
    // the record is not to be applied, the outgoing method runs instead of the setter.
    bool const v = in.nextbool();
    return record.applying() ? p->autoStartPowerProgramIs(v) : onAutoStartPowerProgram();
  }
  // Only resetGpioPinId can reach this point, given the range check and the branch above.
  Kiv::Ptr<GpioPin> const v = in.nextEntity<GpioPin>();
  kivMsgChannelModeIs(1);
  record.applying() ? p->resetGpioPinIs(v) : onResetGpioPin();
}

Kiv::Ptr<Adapter::KivNboAttrLogSaAdapter_>
Adapter::KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(Kiv::Ptr<PowerController> const& entity,
                                                            KivNboAttrLogSa* adapter) {
  // Notification is switched on after construction, so the caller receives an observer that is
  // already active.
  auto o = Kiv::make<KivNboAttrLogSaAdapter_>(entity, adapter);
  o->hasNotificationActiveIs(true);
  return o;
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
PowerController::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                   Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                   Kiv::PtrInterface* parent) {
  return kivNboAttrLogSaIsFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory
