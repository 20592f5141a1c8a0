// A power controller on an SMBus bus.
#pragma once

#include <Kiv/TableLine.h>

#include <Inventory/Smbus/Device.h>
#include <string_view>

namespace Inventory {

// An SMBus device that sequences and monitors power rails.
class PowerController : public Smbus::Device {
public:
  class NotifieeConst;
  class Notifiee;
  // Forwards this level's changes to an observer's owner (Kiv/ReactorAdapter.h).
  template <class Base> class ChangeForwarding;
  // Streams the power controller on an attribute-log output
  // (Inventory/PowerControllerKivNboAttrLogSa.h).
  class KivNboAttrLogSa;
  // The streamed lines of its table as types (Kiv/TableLine.h).
  struct Attrs;
  // What this type's own level of that adapter streams, in its frame.
  class StreamLevel;

  static constexpr Kiv::AttributeId controllerConfigId = 514;
  static constexpr Kiv::AttributeId controllerStatusId = 515;
  static constexpr Kiv::AttributeId autoStartPowerProgramId = 516;
  static constexpr Kiv::AttributeId resetGpioPinId = 517;

  PowerController(Kiv::Name name, Hardware::SmbusDeviceId deviceId) noexcept
      : Device(std::move(name), deviceId) {}
  ~PowerController() override;

  Kiv::U32 controllerConfig() const { return read(controllerConfig_); }
  Kiv::U32 controllerStatus() const { return read(controllerStatus_); }
  bool autoStartPowerProgram() const { return read(autoStartPowerProgram_); }
  Kiv::Ptr<GpioPin> resetGpioPin() const { return read(resetGpioPin_); }

  virtual void controllerConfigIs(Kiv::U32 v);
  virtual void controllerStatusIs(Kiv::U32 v);
  virtual void autoStartPowerProgramIs(bool v);
  virtual void resetGpioPinIs(Kiv::Ptr<GpioPin> const& v);

  Kiv::KivType const* fwkType() const override;
  static Kiv::KivType* _fwkType();
  // What a generic interface answers of this level's attributes, the
  // levels below it included (Kiv/GenericIfEntity.h).
  static Kiv::GenericIfLevel const* interfaceLevel() noexcept;

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

  // Makes or reuses this type's state adapter (Inventory/PowerControllerKivNboAttrLogSa.h).
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
  kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent) override;

private:
  // Ordered to fill the device's last word and leave the controller's bools
  // room in this one's.
  Kiv::U32 controllerConfig_ = 0;
  Kiv::Ptr<GpioPin> resetGpioPin_;
  Kiv::U32 controllerStatus_ = 0;
  bool autoStartPowerProgram_ = false;
};

// One struct per streamed line of the power controller's table, with the accessors
// the field policies call; `forEach(f)` calls `f` with each in table order.
struct PowerController::Attrs {
#define PELMORA_LEVEL_SCALAR(Name, name, id, T) PELMORA_SCALAR_LINE(PowerController, name, id, T)
#define PELMORA_LEVEL_REFERENCE(Name, name, id, T)                                                 \
  PELMORA_REFERENCE_LINE(PowerController, name, id, T)
#define PELMORA_LEVEL_LOCAL(Name, name, id, T)
#include <Inventory/PowerController.def>

  template <class F> static constexpr void forEach(F&& f) {
#define PELMORA_LEVEL_LOCAL(Name, name, id, T)
#define PELMORA_LEVEL_ATTR(Name, name, id, Type) f(name{});
#include <Inventory/PowerController.def>
  }
};

// Observer of a power controller.
class PowerController::NotifieeConst : public Smbus::Device::NotifieeConst {
public:
  virtual void onControllerConfig() {}
  virtual void onControllerStatus() {}
  virtual void onAutoStartPowerProgram() {}
  virtual void onResetGpioPin() {}
};

class PowerController::Notifiee : public PowerController::NotifieeConst {};

// Calls the owner's handler of each power-controller change, whatever the
// owner.
template <class Base>
class PowerController::ChangeForwarding : public Smbus::Device::ChangeForwarding<Base> {
public:
  using Smbus::Device::ChangeForwarding<Base>::ChangeForwarding;
#define PELMORA_LEVEL_ATTR(Name, name, id, Type)                                                   \
  void on##Name() override {                                                                       \
    if (auto* o = this->kivReactorAdapter()) o->on##Name();                                        \
  }
#include <Inventory/PowerController.def>
};

} // namespace Inventory
