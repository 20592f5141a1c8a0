#include <Inventory/Sensor/VoltageSensorKivNboAttrLogSa.h>

namespace Inventory::Sensor {

using Kiv::AttributeId;
using Adapter = VoltageSensor::StreamLevel;
using Base = Kiv::Entity::KivNboAttrLogSa;
using Attrs = VoltageSensor::Attrs;

Adapter::FlowOut::~FlowOut() = default;

Kiv::KivAttr const* Adapter::attrFor(AttributeId id) noexcept {
  return Kiv::TableFields<Attrs>::attrOf(&VoltageSensor::_fwkType, id);
}

// ---- outgoing: each attribute through the field policy of its kind

// clang-format off
#define PELMORA_VOLTAGE_SENSOR_TEXT(Name, name, id)                                                             \
  void Adapter::on##Name() { kivHandle##Name##Serialize(); }                                       \
  bool Adapter::kivHandle##Name##Serialize() { return Kiv::TextField<Attrs::name>::write(*this, attrFor(id)); }
#define PELMORA_VOLTAGE_SENSOR_SCALAR(Name, name, id, T)                                                        \
  void Adapter::on##Name() { Kiv::ScalarField<Attrs::name>::write(*this, attrFor(id)); }
#define PELMORA_VOLTAGE_SENSOR_REFERENCE(Name, name, id, T)                                                     \
  void Adapter::on##Name() { Kiv::ReferenceField<Attrs::name>::write(*this, attrFor(id)); }
#include <Inventory/Sensor/VoltageSensor.def>
// clang-format on

void Adapter::doNotification(AttributeId id, void* key) {
  switch (id) {
    // clang-format off
#define PELMORA_VOLTAGE_SENSOR_TEXT(Name, name, id) case id: return on##Name();
#define PELMORA_VOLTAGE_SENSOR_SCALAR(Name, name, id, T) case id: return on##Name();
#define PELMORA_VOLTAGE_SENSOR_REFERENCE(Name, name, id, T) case id: return on##Name();
#include <Inventory/Sensor/VoltageSensor.def>
    // clang-format on
    default:
      return Base::doNotification(id, key);
  }
}

AttributeId Adapter::handleAttrFlowOut(AttributeId from) {
  return Kiv::TableFields<Attrs>::pass(*this, from,
                                       [&](AttributeId f) { return Base::handleAttrFlowOut(f); });
}

// ---- incoming

void Adapter::decodeRecord(AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                           IncomingRecord const& record) {
  Kiv::Ptr<VoltageSensor> const e = notifier();
  switch (e ? id : 0) {
    // clang-format off
#define PELMORA_VOLTAGE_SENSOR_TEXT(Name, name, id) case id: return Kiv::TextField<Attrs::name>::read(*this, *e, record, n);
#define PELMORA_VOLTAGE_SENSOR_SCALAR(Name, name, id, T) case id: return Kiv::ScalarField<Attrs::name>::read(*this, *e, record);
#define PELMORA_VOLTAGE_SENSOR_REFERENCE(Name, name, id, T) case id: return Kiv::ReferenceField<Attrs::name>::read(*this, *e, record);
#include <Inventory/Sensor/VoltageSensor.def>
    // clang-format on
    default:
      return Base::decodeRecord(id, opts, n, record);
  }
}

// ---- the sensor's hooks

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa const>
VoltageSensor::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const {
  return kivNboAttrLogSaIn(notifiees_, out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
VoltageSensor::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  return kivNboAttrLogSaIn(notifiees_, out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> VoltageSensor::kivNboAttrLogSaForMsgChannel(
    Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& sa) const {
  return kivNboAttrLogSaForMsgChannelIn(notifiees_, sa);
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
VoltageSensor::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                 Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                 Kiv::PtrInterface* parent) {
  return adapterFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory::Sensor
