// A device on an SMBus bus.
#pragma once

#include <Kiv/TableLine.h>

#include <Hardware/Smbus.h>
#include <Inventory/ComponentBase.h>
#include <Inventory/Devices.h>
#include <string_view>

namespace Inventory::Smbus {

// A component that answers at an SMBus address, with its bus settings.
class Device : public ComponentBase {
public:
  class NotifieeConst;
  class Notifiee;
  // Forwards this level's changes to an observer's owner (Kiv/ReactorAdapter.h).
  template <class Base> class ChangeForwarding;
  // Streams the device on an attribute-log output (Inventory/Smbus/DeviceKivNboAttrLogSa.h).
  class KivNboAttrLogSa;
  // The streamed lines of its table as types (Kiv/TableLine.h).
  struct Attrs;
  // What this type's own level of that adapter streams, in its frame.
  class StreamLevel;

  static constexpr Kiv::AttributeId deviceIdId = 386;
  static constexpr Kiv::AttributeId upstreamBusId = 387;
  static constexpr Kiv::AttributeId addrSizeId = 388;
  static constexpr Kiv::AttributeId writeNoStopReadCurrentId = 389;
  static constexpr Kiv::AttributeId writeDelayId = 390;
  static constexpr Kiv::AttributeId readDelayId = 391;
  static constexpr Kiv::AttributeId bug30005ExtraDelaysId = 392;
  static constexpr Kiv::AttributeId busTimeoutId = 393;

  Device(Kiv::Name name, Hardware::SmbusDeviceId deviceId) noexcept
      : ComponentBase(std::move(name)), deviceId_(deviceId) {}
  ~Device() override;

  Hardware::SmbusDeviceId deviceId() const { return read(deviceId_); }
  Kiv::Ptr<Bus> upstreamBus() const { return read(upstreamBus_); }
  Hardware::SmbusAddrSize addrSize() const { return read(addrSize_); }
  bool writeNoStopReadCurrent() const { return read(writeNoStopReadCurrent_); }
  Hardware::SmbusDelay writeDelay() const { return read(writeDelay_); }
  Hardware::SmbusDelay readDelay() const { return read(readDelay_); }
  bool bug30005ExtraDelays() const { return read(bug30005ExtraDelays_); }
  Hardware::SmbusTimeout busTimeout() const { return read(busTimeout_); }

  virtual void upstreamBusIs(Kiv::Ptr<Bus> const& v);
  virtual void addrSizeIs(Hardware::SmbusAddrSize v);
  virtual void writeNoStopReadCurrentIs(bool v);
  virtual void writeDelayIs(Hardware::SmbusDelay v);
  virtual void readDelayIs(Hardware::SmbusDelay v);
  virtual void bug30005ExtraDelaysIs(bool v);
  virtual void busTimeoutIs(Hardware::SmbusTimeout v);

  Kiv::KivType const* fwkType() const override;
  static Kiv::KivType* _fwkType();
  // What a generic interface answers of this level's attributes, the
  // levels below it included (Kiv/GenericIfEntity.h).
  static Kiv::GenericIfLevel const* interfaceLevel() noexcept;

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

  // Makes or reuses this type's state adapter (Inventory/Smbus/DeviceKivNboAttrLogSa.h).
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
  kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent) override;

private:
  // Widest first, the bytes last: a derived type's fields share their word.
  Kiv::Ptr<Bus> upstreamBus_;
  Hardware::SmbusAddrSize addrSize_ = Hardware::addrSize0;
  Hardware::SmbusDelay writeDelay_ = Hardware::delay0;
  Hardware::SmbusDelay readDelay_ = Hardware::delay0;
  Hardware::SmbusTimeout busTimeout_ = Hardware::timeoutDefault;
  Hardware::SmbusDeviceId deviceId_;
  bool writeNoStopReadCurrent_ = false;
  bool bug30005ExtraDelays_ = false;
};

// One struct per streamed line of the device's table, with the accessors
// the field policies call; `forEach(f)` calls `f` with each in table order.
struct Device::Attrs {
#define PELMORA_LEVEL_REFERENCE(Name, name, id, T) PELMORA_REFERENCE_LINE(Device, name, id, T)
#define PELMORA_LEVEL_SCALAR(Name, name, id, T) PELMORA_SCALAR_LINE(Device, name, id, T)
#include <Inventory/Smbus/Device.def>

  template <class F> static constexpr void forEach(F&& f) {
#define PELMORA_LEVEL_ATTR(Name, name, id, Type) f(name{});
#include <Inventory/Smbus/Device.def>
  }
};

// Observer of an SMBus device.
class Device::NotifieeConst : public ComponentBase::NotifieeConst {
public:
  virtual void onUpstreamBus() {}
  virtual void onAddrSize() {}
  virtual void onWriteNoStopReadCurrent() {}
  virtual void onWriteDelay() {}
  virtual void onReadDelay() {}
  virtual void onBug30005ExtraDelays() {}
  virtual void onBusTimeout() {}
};

class Device::Notifiee : public Device::NotifieeConst {};

// Calls the owner's handler of each device change, whatever the owner.
template <class Base>
class Device::ChangeForwarding : public ComponentBase::ChangeForwarding<Base> {
public:
  using ComponentBase::ChangeForwarding<Base>::ChangeForwarding;
#define PELMORA_LEVEL_ATTR(Name, name, id, Type)                                                   \
  void on##Name() override {                                                                       \
    if (auto* o = this->kivReactorAdapter()) o->on##Name();                                        \
  }
#include <Inventory/Smbus/Device.def>
};

} // namespace Inventory::Smbus
