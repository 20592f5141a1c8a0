/*
 * Defines the streaming level of a voltage sensor from its attribute table, directly on top of the
 * Kiv::Entity level, and adds the sensor's own hooks for finding and creating stream adapters. The
 * lookups work on the sensor's notifiees_ list.
 */
#include <Inventory/Sensor/VoltageSensorKivNboAttrLogSa.h>

namespace Inventory::Sensor {

using Adapter = VoltageSensor::StreamLevel;
using Base = Kiv::Entity::KivNboAttrLogSa;
using Attrs = VoltageSensor::Attrs;
using LevelEntity = VoltageSensor;

Adapter::FlowOut::~FlowOut() = default;

#define PELMORA_LEVEL_TABLE <Inventory/Sensor/VoltageSensor.def>
#include <Inventory/StreamLevelDefinitions.inc>

// ---- the sensor's hooks

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa const>
VoltageSensor::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const {
  // The const and non-const overloads use the same helper and list, and differ in whether the
  // caller may change the adapter.
  return kivNboAttrLogSaIn(notifiees_, out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
VoltageSensor::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  return kivNboAttrLogSaIn(notifiees_, out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> VoltageSensor::kivNboAttrLogSaForMsgChannel(
    Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& sa) const {
  // Starts from an adapter the caller already has rather than from an output stream.
  return kivNboAttrLogSaForMsgChannelIn(notifiees_, sa);
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
VoltageSensor::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                 Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                 Kiv::PtrInterface* parent) {
  return adapterFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory::Sensor
