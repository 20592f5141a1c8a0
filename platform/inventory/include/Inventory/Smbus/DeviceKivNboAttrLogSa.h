// The state adapter of an SMBus device: its bus and bus settings.
#pragma once

#include <Inventory/ComponentBaseKivNboAttrLogSa.h>
#include <Inventory/Smbus/Device.h>

namespace Inventory::Smbus {

// Streams an SMBus device's attributes (387-393) on top of the component's,
// and announces the device with its device id.
class Device::StreamLevel
    : public Kiv::StateAdapterLevel<Device::StreamLevel, ComponentBase::KivNboAttrLogSa, Device> {
public:
  class FlowOut;
  using StateAdapterLevel::StateAdapterLevel;

  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  void doNotification(Kiv::AttributeId id, void* key) override;

  virtual void onUpstreamBus();
  virtual void onAddrSize();
  virtual void onWriteNoStopReadCurrent();
  virtual void onWriteDelay();
  virtual void onReadDelay();
  virtual void onBug30005ExtraDelays();
  virtual void onBusTimeout();

protected:
  void decodeRecord(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                    IncomingRecord const& record) override;
  // The root record names the device by its name and device id.
  void rootArgsOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) override;

private:
  static Kiv::KivAttr const* attrFor(Kiv::AttributeId id) noexcept;
};

// What a device's adapter still has to send of its own attributes: 0x1
// `upstreamBus` to 0x40 `busTimeout`.
class Device::StreamLevel::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<ComponentBase::KivNboAttrLogSa::FlowOut,
                                           Device::upstreamBusId, 0x7f> {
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
