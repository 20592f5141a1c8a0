// The state adapter of an SMBus device: its bus and bus settings.
#pragma once

#include <Inventory/ComponentBaseKivNboAttrLogSa.h>
#include <Inventory/Smbus/Device.h>
#include <Kiv/StateAdapterFrame.h>
#include <Kiv/TableFields.h>

namespace Inventory::Smbus {

// What an SMBus device's adapter streams: its attributes (387-393) on top
// of the component's; it announces the device with its device id.
class Device::StreamLevel
    : public Kiv::StateAdapterLevel<Device::StreamLevel, ComponentBase::KivNboAttrLogSa, Device> {
public:
  class FlowOut;
  using StateAdapterLevel::StateAdapterLevel;

  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  void doNotification(Kiv::AttributeId id, void* key) override;

#define PELMORA_LEVEL_TABLE <Inventory/Smbus/Device.def>
#include <Inventory/StreamLevelDeclarations.inc>

protected:
  // The root record names the device by its name and device id.
  void rootArgsOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) override;

private:
  friend class StateAdapterLevel;
  template <class Table> friend struct Kiv::TableFields;
  // The records this level decodes, and its decoder: true when it took the
  // record (StateAdapterLevel::decodeRecord).
  static constexpr bool kivDecodes(Kiv::AttributeId id) noexcept {
    return Kiv::TableFields<Device::Attrs>::has(id);
  }
  bool decodeOwn(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                 IncomingRecord const& record);
  // The descriptor of attribute `id`, naming it in read-only errors.
  static Kiv::KivAttr const* attrFor(Kiv::AttributeId id) noexcept;
};

namespace detail {
using DeviceShape = Kiv::TableShape<Device::Attrs>;
static_assert(DeviceShape::kFirst == Device::upstreamBusId && DeviceShape::kDirty == 0x7f,
              "the dirty bits as the attribute table lays them out");
} // namespace detail

// What a device's adapter still has to send of its own attributes: 0x1
// `upstreamBus` to 0x40 `busTimeout`.
class Device::StreamLevel::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<ComponentBase::KivNboAttrLogSa::FlowOut,
                                           detail::DeviceShape::kFirst,
                                           detail::DeviceShape::kDirty> {
public:
  using FlowOutMarks::FlowOutMarks;
  ~FlowOut() override;
};

// The device's state adapter: its level in the frame.
class Device::KivNboAttrLogSa
    : public Kiv::StateAdapterFrame<Device::StreamLevel, Device, Device::ChangeForwarding,
                                    Device::Notifiee> {
public:
  using StateAdapterFrame::StateAdapterFrame;
};

} // namespace Inventory::Smbus
