/*
 * Defines the component's streaming level from its attribute table and the hooks through which an
 * entity's state adapters are looked up or made. The lookups work on the entity's own observer
 * list, `notifiees_`.
 */
#include <Inventory/ComponentBaseKivNboAttrLogSa.h>

namespace Inventory {

using Adapter = ComponentBase::StreamLevel;
using Base = Kiv::Entity::KivNboAttrLogSa;
using Attrs = ComponentBase::Attrs;
using LevelEntity = ComponentBase;

Adapter::FlowOut::~FlowOut() = default;

// The include is expanded in place, so the table macro has to be defined before it.
#define PELMORA_LEVEL_TABLE <Inventory/ComponentBase.def>
#include <Inventory/StreamLevelDefinitions.inc>

// ---- the component's hooks

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa const>
ComponentBase::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const {
  return kivNboAttrLogSaIn(notifiees_, out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
ComponentBase::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  return kivNboAttrLogSaIn(notifiees_, out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> ComponentBase::kivNboAttrLogSaForMsgChannel(
    Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& sa) const {
  return kivNboAttrLogSaForMsgChannelIn(notifiees_, sa);
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
ComponentBase::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                 Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                 Kiv::PtrInterface* parent) {
  // Inside this class the unqualified adapter name means the component's own, not `Entity`'s, so a
  // derived type must override this hook to stream its own attributes.
  return adapterFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory
