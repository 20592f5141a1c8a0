/*
 * Defines the streaming level of an SMBus device from its attribute table, on top of the
 * ComponentBase level, and adds the root arguments by hand.
 */
#include <Inventory/Smbus/DeviceKivNboAttrLogSa.h>

namespace Inventory::Smbus {

using Adapter = Device::StreamLevel;
using Base = ComponentBase::KivNboAttrLogSa;
using Attrs = Device::Attrs;
using LevelEntity = Device;

Adapter::FlowOut::~FlowOut() = default;

void Adapter::rootArgsOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
  // Writes the id that the descriptor names as a constructor argument; with no entity, nothing is
  // written.
  if (auto const d = notifier()) out << d->deviceId();
}

#define PELMORA_LEVEL_TABLE <Inventory/Smbus/Device.def>
#include <Inventory/StreamLevelDefinitions.inc>

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
Device::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                          Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent) {
  return adapterFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory::Smbus
