// The state adapter of an SMBus device: its bus and bus settings.
#pragma once

#include <Inventory/ComponentBaseKivNboAttrLogSa.h>
#include <Inventory/Smbus/Device.h>

namespace Inventory::Smbus {

// Streams an SMBus device's attributes (387-393) on top of the component's,
// and announces the device with its device id.
class Device::KivNboAttrLogSa : public ComponentBase::KivNboAttrLogSa {
public:
  class FlowOut;
  class KivNboAttrLogSaAdapter_;

  KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<Device> const& entity, Kiv::U32 n,
                  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent);
  ~KivNboAttrLogSa() override;

  // The device, or null.
  Kiv::Ptr<Device> notifier() const noexcept;
  // The flow-out state when it is this class's (or a derived one's).
  Kiv::Ptr<FlowOut> flowOut() const noexcept;
  KivNboAttrLogSaAdapter_* kivNboAttrLogSaAdapter() const noexcept { return observer_.ptr(); }

  void hasNotificationActiveIs(bool active) override;
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& entity) override;
  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                               Kiv::ConnectDesc const& connection, bool b,
                                               Kiv::AttributeId startAttributeId) override;
  void doNotification(Kiv::AttributeId id, void* key) override;
  void kivDoZombieReactors(bool zombie) override;

  virtual void onUpstreamBus();
  virtual void onAddrSize();
  virtual void onWriteNoStopReadCurrent();
  virtual void onWriteDelay();
  virtual void onReadDelay();
  virtual void onBug30005ExtraDelays();
  virtual void onBusTimeout();

protected:
  void kivDeserialize(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                      IncomingRecord const& record) override;
  // The root record names the device by its name and device id.
  void kivRootArgsOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) override;

private:
  static Kiv::KivAttr const* kivAttrFor(Kiv::AttributeId id) noexcept;

  Kiv::Ptr<KivNboAttrLogSaAdapter_> observer_;
};

// What a device's adapter still has to send of its own attributes: 0x1
// `upstreamBus` to 0x40 `busTimeout`.
class Device::KivNboAttrLogSa::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<ComponentBase::KivNboAttrLogSa::FlowOut,
                                           Device::upstreamBusId, 0x7f> {
public:
  using FlowOutMarks::FlowOutMarks;
  ~FlowOut() override;
};

// The device adapter's observer.
class Device::KivNboAttrLogSa::KivNboAttrLogSaAdapter_
    : public Device::KivForwarding<Kiv::ReactorAdapter<Device::Notifiee, KivNboAttrLogSa>> {
public:
  using KivForwarding::KivForwarding;
  static Kiv::Ptr<KivNboAttrLogSaAdapter_> KivNboAttrLogSaAdapter_Is(Kiv::Ptr<Device> const& entity,
                                                                     KivNboAttrLogSa* adapter);
};

} // namespace Inventory::Smbus
