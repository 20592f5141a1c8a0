#include "Registration.h"

#include <Inventory/Types.h>
#include <Inventory/VoltageRailKivNboAttrLogSa.h>
#include <Kiv/TableFields.h>

namespace Inventory {

using Kiv::AttributeId;
using Adapter = VoltageRail::StreamLevel;
using Base = Sensor::VoltageSensor::KivNboAttrLogSa;

using Attrs = VoltageRail::Attrs;

Adapter::FlowOut::~FlowOut() = default;

Kiv::KivAttr const* Adapter::attrFor(AttributeId id) noexcept {
  return keptAttrOf<Attrs>(&VoltageRail::_fwkType, id);
}

void Adapter::rootArgsOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
  if (auto const r = notifier()) out << r->id();
}

// ---- outgoing

// clang-format off
#define PELMORA_RAIL_LIMIT(Name, name, id)                                                         \
  void Adapter::on##Name() { Kiv::ScalarField<Attrs::name>::write(*this, &attrFor); }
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

// A null flow or one whose attribute id is 0 leaves the base's resync state as it is.
void Adapter::freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& fo) {
  if (fo && fo->attrId() != 0) Base::freeResyncState(fo);
}

AttributeId Adapter::handleAttrFlowOut(AttributeId from) {
  // The base's own flow-out is handed over as a callback, so pass decides when, and from which
  // attribute, the base's fields go out.
  return Kiv::TableFields<Attrs>::pass(*this, from,
                                       [&](AttributeId f) { return Base::handleAttrFlowOut(f); });
}

// ---- incoming

bool Adapter::decodeOwn(AttributeId id, DeserializationOptions, Kiv::U32,
                        IncomingRecord const& record) {
  Kiv::Ptr<VoltageRail> const r = notifier();
  if (!r) return false;
  switch (id) {
    // clang-format off
#define PELMORA_RAIL_LIMIT(Name, name, id) case id: Kiv::ScalarField<Attrs::name>::read(*this, *r, record); return true;
#include <Inventory/VoltageRail.def>
    // clang-format on
    default:
      return false;
  }
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
VoltageRail::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                               Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                               Kiv::PtrInterface* parent) {
  return adapterFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory
