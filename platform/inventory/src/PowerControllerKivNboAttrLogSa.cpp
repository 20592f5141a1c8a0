/*
 * Defines the streaming level of a power controller from an attribute table. The aliases and the
 * table macro describe this level to the shared definitions, so they must stand before that
 * include, and Base must name the level directly below.
 */
#include <Inventory/PowerControllerKivNboAttrLogSa.h>

namespace Inventory {

using Adapter = PowerController::StreamLevel;
using Base = Smbus::Device::KivNboAttrLogSa;
using Attrs = PowerController::Attrs;
using LevelEntity = PowerController;

Adapter::FlowOut::~FlowOut() = default;

#define PELMORA_LEVEL_TABLE <Inventory/PowerController.def>
#include <Inventory/StreamLevelDefinitions.inc>

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
PowerController::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                   Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                   Kiv::PtrInterface* parent) {
  return adapterFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory
