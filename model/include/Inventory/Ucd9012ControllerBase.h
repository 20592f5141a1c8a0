// The controller base: what every power controller of the model holds.
#pragma once

#include <Inventory/Devices.h>
#include <Inventory/PowerController.h>

namespace Inventory {

// A power controller's operating settings, kernel-panic EEPROM, voltage
// rails and reload-cause tables. Every controller kind is one of these.
class Ucd9012ControllerBase : public PowerController {
public:
  class NotifieeConst;
  class Notifiee;

  static constexpr Kiv::AttributeId hasWatchdogId = 642;
  static constexpr Kiv::AttributeId isMainControllerId = 643;
  static constexpr Kiv::AttributeId railId = 644;
  static constexpr Kiv::AttributeId externalVoltageRailId = 645;
  static constexpr Kiv::AttributeId locationId = 646;
  static constexpr Kiv::AttributeId kernelPanicEepromId = 647;
  static constexpr Kiv::AttributeId kernelPanicEepromWriteProtectId = 648;
  static constexpr Kiv::AttributeId reloadCauseSortKeyId = 649;
  static constexpr Kiv::AttributeId causeId = 650;
  static constexpr Kiv::AttributeId psocCauseId = 651;
  static constexpr Kiv::AttributeId pageFaultCauseId = 652;
  static constexpr Kiv::AttributeId shutdownEnabledId = 653;
  static constexpr Kiv::AttributeId pollingEnabledId = 654;
  static constexpr Kiv::AttributeId inMainPowerDomainId = 655;

  Ucd9012ControllerBase(Kiv::Name name, Hardware::SmbusDeviceId deviceId) noexcept
      : PowerController(std::move(name), deviceId) {}
  ~Ucd9012ControllerBase() override;

  bool hasWatchdog() const { return read(hasWatchdog_); }
  bool isMainController() const { return read(isMainController_); }
  Kiv::String8 location() const { return read(location_); }
  Kiv::Ptr<I2cDevice> kernelPanicEeprom() const { return read(kernelPanicEeprom_); }
  Kiv::Ptr<Gpo> kernelPanicEepromWriteProtect() const {
    return read(kernelPanicEepromWriteProtect_);
  }
  Kiv::U32 reloadCauseSortKey() const { return read(reloadCauseSortKey_); }
  bool shutdownEnabled() const { return read(shutdownEnabled_); }
  bool pollingEnabled() const { return read(pollingEnabled_); }
  bool inMainPowerDomain() const { return read(inMainPowerDomain_); }

  // Setters, in the order of the type's table of operations.
  virtual void hasWatchdogIs(bool v);
  virtual void isMainControllerIs(bool v);
  virtual void locationIs(Kiv::String8 v);
  virtual void kernelPanicEepromIs(Kiv::Ptr<I2cDevice> const& v);
  virtual void kernelPanicEepromWriteProtectIs(Kiv::Ptr<Gpo> const& v);
  virtual void reloadCauseSortKeyIs(Kiv::U32 v);
  virtual void shutdownEnabledIs(bool v);
  virtual void pollingEnabledIs(bool v);
  virtual void inMainPowerDomainIs(bool v);

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

private:
  bool hasWatchdog_ = false;
  bool isMainController_ = false;
  Kiv::String8 location_;
  Kiv::Ptr<I2cDevice> kernelPanicEeprom_;
  Kiv::Ptr<Gpo> kernelPanicEepromWriteProtect_;
  Kiv::U32 reloadCauseSortKey_ = 0;
  bool shutdownEnabled_ = true;
  bool pollingEnabled_ = true;
  bool inMainPowerDomain_ = false;
};

// Observer of a controller of any kind. Registered on a controller it
// hears every change of the controller's own attributes and collections.
class Ucd9012ControllerBase::NotifieeConst : public PowerController::NotifieeConst {
public:
  virtual void onHasWatchdog() {}
  virtual void onIsMainController() {}
  virtual void onRail(Kiv::U8) {}
  virtual void onRailkivImmediate() {}
  virtual void onRail() {}
  virtual void onExternalVoltageRail(Kiv::U32) {}
  virtual void onExternalVoltageRailkivImmediate() {}
  virtual void onExternalVoltageRail() {}
  virtual void onLocation() {}
  virtual void onKernelPanicEeprom() {}
  virtual void onKernelPanicEepromWriteProtect() {}
  virtual void onReloadCauseSortKey() {}
  virtual void onCause(Kiv::U32) {}
  virtual void onCausekivImmediate() {}
  virtual void onCause() {}
  virtual void onPsocCause(Kiv::U32) {}
  virtual void onPsocCausekivImmediate() {}
  virtual void onPsocCause() {}
  virtual void onPageFaultCause(Kiv::U32) {}
  virtual void onPageFaultCausekivImmediate() {}
  virtual void onPageFaultCause() {}
  virtual void onShutdownEnabled() {}
  virtual void onPollingEnabled() {}
  virtual void onInMainPowerDomain() {}
};

class Ucd9012ControllerBase::Notifiee : public Ucd9012ControllerBase::NotifieeConst {};

} // namespace Inventory
