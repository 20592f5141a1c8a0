/*
 * Streams the limit voltages of a rail on top of what the voltage sensor's adapter already sends.
 * A change reaches doNotification, which calls the limit's handler to write it, while ids outside
 * the .def go to the base. Incoming, kivDeserialize sets the rail's value or, for a record not to
 * be applied, sends the local one. The adapter keeps its own observer on the rail and switches off
 * those of the levels below, so construction and every change of the entity repeat that step.
 */
#include "Registration.h"

#include <Inventory/Types.h>
#include <Inventory/VoltageRailKivNboAttrLogSa.h>

namespace Inventory {

using Kiv::AttributeId;
using Adapter = VoltageRail::KivNboAttrLogSa;
using Base = Sensor::VoltageSensor::KivNboAttrLogSa;

namespace {
// The limits must occupy consecutive ids between these two, since the attribute table is indexed
// by the distance from kFirst.
constexpr AttributeId kFirst = VoltageRail::overrideVoutUvLimitId;
constexpr AttributeId kLast = VoltageRail::overridePowerGoodOffId;
using Mark = Kiv::DirtyMark<Adapter>;
} // namespace

// Of the adapter's observers only its own stays registered: a change
// reaches the adapter once.
Adapter::KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<VoltageRail> const& entity, Kiv::U32 n,
                         Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent)
    : Base(bits, entity, n, out, parent) {
  // The observer is made first, because notifierIs at the end of this constructor passes the
  // entity on to it.
  observer_ = KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(entity, this);
  if (kivFlag(kWeakReference)) isWeakReferenceIs(true);
  Base::kivNboAttrLogSaAdapter()->isRegisteredNotifieeIs(false);
  isRegisteredNotifieeIs(false);
  KivNboAttrLogSa::notifierIs(entity);
}

// The observer was created with a pointer to this adapter, so it is taken down along with it.
Adapter::~KivNboAttrLogSa() { Kiv::reactorAdapterDel(observer_); }

Adapter::FlowOut::~FlowOut() = default;

Kiv::Ptr<VoltageRail> Adapter::notifier() const noexcept { return kivNotifierAs<VoltageRail>(); }

Kiv::Ptr<Adapter::FlowOut> Adapter::flowOut() const noexcept { return kivFlowOutAs<FlowOut>(); }

void Adapter::hasNotificationActiveIs(bool active) {
  // Setting the same state again stops here and does not reach the base or the observer.
  if (active == hasNotificationActive()) return;
  Base::hasNotificationActiveIs(active);
  if (observer_) observer_->hasNotificationActiveIs(active);
}

void Adapter::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& entity) {
  // The level below follows, so every observer names the same entity.
  Base::notifierIs(entity);
  // Repeated after the base has taken the new entity, so that the base's observer does not report
  // a change a second time.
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

Kiv::KivAttr const* Adapter::kivAttrFor(AttributeId id) noexcept {
  static Kiv::KivAttr const* const attrs[] = {
#define PELMORA_RAIL_LIMIT(N, name, id) keptAttr(VoltageRail::_fwkType(), #name),
#include <Inventory/VoltageRail.def>
  };
  // The table is filled once, in the order of the .def, which must therefore follow the ids.
  // kFirst gives entry 0 and kFirst + 2 gives entry 2; an id outside the range gives null instead
  // of reading past the table.
  return id >= kFirst && id <= kLast ? attrs[id - kFirst] : nullptr;
}

void Adapter::kivRootArgsOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
  // With no rail, nothing is written.
  if (auto const r = notifier()) out << r->id();
}

// ---- outgoing

// A voltage goes as a record of variable size, read back as one double.
// clang-format off
#define PELMORA_RAIL_LIMIT(Name, name, id)                                                         \
  void Adapter::on##Name() {                                                                       \
    kivScalarOutOf(this, id, 0, kivAttrFor(id), [](auto const& r) { return r.name(); });          \
  }
#include <Inventory/VoltageRail.def>
// clang-format on

void Adapter::doNotification(AttributeId id, void* key) {
  switch (id) {
    // clang-format off
#define PELMORA_RAIL_LIMIT(Name, n, id) case id: return on##Name();
#include <Inventory/VoltageRail.def>
    // clang-format on
    default:
      return Base::doNotification(id, key);
  }
}

void Adapter::freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& fo) {
  // A flow-out standing at attribute 0 is left as it is, and a null one is ignored.
  if (fo && fo->attrId() != 0) Base::freeResyncState(fo);
}

AttributeId Adapter::handleAttrFlowOut(AttributeId from) {
  Kiv::Ptr<FlowOut> const fo = flowOut();
  // Ids from kFirst to kLast are handled by the dirty-scalar step, and the lambda hands the pass
  // on to the base for its own attributes.
  return kivFlowOutPass(
      fo.ptr(), from, kFirst, kLast, [&](AttributeId f) { return Base::handleAttrFlowOut(f); },
      kivDirtyScalarStep(this, fo.ptr()));
}

// ---- incoming

void Adapter::kivDeserialize(AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                             IncomingRecord const& record) {
  Kiv::Ptr<VoltageRail> const r = notifier();
  // Tested before any input is read, so the base receives the record with its value still unread.
  if (!r || id < kFirst || id > kLast) return Base::kivDeserialize(id, opts, n, record);
  // Read before the switch, so the value is taken from the input whether or not it is applied. The
  // switch has no default: an id in the range without a line in the .def would be read and
  // dropped.
  Units::Volts const v(record.input()->nextdouble());
  switch (id) {
    // clang-format off
#define PELMORA_RAIL_LIMIT(Name, name, id)                                                         \
  case id:                                                                                         \
    return record.applying() ? r->name##Is(v) : on##Name();
#include <Inventory/VoltageRail.def>
    // clang-format on
  }
}

Kiv::Ptr<Adapter::KivNboAttrLogSaAdapter_>
Adapter::KivNboAttrLogSaAdapter_::KivNboAttrLogSaAdapter_Is(Kiv::Ptr<VoltageRail> const& entity,
                                                            VoltageRail::KivNboAttrLogSa* adapter) {
  auto o = Kiv::make<KivNboAttrLogSaAdapter_>(entity, adapter);
  // Notifications are turned on after construction is complete, so the observer is not called
  // while half built.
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
