#include <Inventory/Smbus/DeviceKivNboAttrLogSa.h>

namespace Inventory::Smbus {

using Kiv::AttributeId;
using Adapter = Device::StreamLevel;
using Base = ComponentBase::KivNboAttrLogSa;
using Attrs = Device::Attrs;

Adapter::FlowOut::~FlowOut() = default;

Kiv::KivAttr const* Adapter::attrFor(AttributeId id) noexcept {
  return Kiv::TableFields<Attrs>::attrOf(&Device::_fwkType, id);
}

void Adapter::rootArgsOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
  if (auto const d = notifier()) out << d->deviceId();
}

// ---- outgoing: each attribute through the field policy of its kind

// clang-format off
#define PELMORA_SMBUS_DEVICE_TEXT(Name, name, id)                                                             \
  void Adapter::on##Name() { kivHandle##Name##Serialize(); }                                       \
  bool Adapter::kivHandle##Name##Serialize() { return Kiv::TextField<Attrs::name>::write(*this, attrFor(id)); }
#define PELMORA_SMBUS_DEVICE_SCALAR(Name, name, id, T)                                                        \
  void Adapter::on##Name() { Kiv::ScalarField<Attrs::name>::write(*this, attrFor(id)); }
#define PELMORA_SMBUS_DEVICE_REFERENCE(Name, name, id, T)                                                     \
  void Adapter::on##Name() { Kiv::ReferenceField<Attrs::name>::write(*this, attrFor(id)); }
#include <Inventory/Smbus/Device.def>
// clang-format on

void Adapter::doNotification(AttributeId id, void* key) {
  switch (id) {
    // clang-format off
#define PELMORA_SMBUS_DEVICE_TEXT(Name, name, id) case id: return on##Name();
#define PELMORA_SMBUS_DEVICE_SCALAR(Name, name, id, T) case id: return on##Name();
#define PELMORA_SMBUS_DEVICE_REFERENCE(Name, name, id, T) case id: return on##Name();
#include <Inventory/Smbus/Device.def>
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
  Kiv::Ptr<Device> const e = notifier();
  switch (e ? id : 0) {
    // clang-format off
#define PELMORA_SMBUS_DEVICE_TEXT(Name, name, id) case id: return Kiv::TextField<Attrs::name>::read(*this, *e, record, n);
#define PELMORA_SMBUS_DEVICE_SCALAR(Name, name, id, T) case id: return Kiv::ScalarField<Attrs::name>::read(*this, *e, record);
#define PELMORA_SMBUS_DEVICE_REFERENCE(Name, name, id, T) case id: return Kiv::ReferenceField<Attrs::name>::read(*this, *e, record);
#include <Inventory/Smbus/Device.def>
    // clang-format on
    default:
      return Base::decodeRecord(id, opts, n, record);
  }
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
Device::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                          Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent) {
  return adapterFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory::Smbus
