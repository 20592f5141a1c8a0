#include <Inventory/Ucd9012ControllerBase.h>

namespace Inventory {

Ucd9012ControllerBase::~Ucd9012ControllerBase() = default;

// clang-format off
void Ucd9012ControllerBase::hasWatchdogIs(bool v) { kivSet(hasWatchdog_, v, hasWatchdogId, &NotifieeConst::onHasWatchdog); }
void Ucd9012ControllerBase::isMainControllerIs(bool v) { kivSet(isMainController_, v, isMainControllerId, &NotifieeConst::onIsMainController); }
void Ucd9012ControllerBase::locationIs(Kiv::String8 v) { kivSet(location_, v, locationId, &NotifieeConst::onLocation); }
void Ucd9012ControllerBase::kernelPanicEepromIs(Kiv::Ptr<I2cDevice> const& v) { kivSet(kernelPanicEeprom_, v, kernelPanicEepromId, &NotifieeConst::onKernelPanicEeprom); }
void Ucd9012ControllerBase::kernelPanicEepromWriteProtectIs(Kiv::Ptr<Gpo> const& v) { kivSet(kernelPanicEepromWriteProtect_, v, kernelPanicEepromWriteProtectId, &NotifieeConst::onKernelPanicEepromWriteProtect); }
void Ucd9012ControllerBase::reloadCauseSortKeyIs(Kiv::U32 v) { kivSet(reloadCauseSortKey_, v, reloadCauseSortKeyId, &NotifieeConst::onReloadCauseSortKey); }
void Ucd9012ControllerBase::shutdownEnabledIs(bool v) { kivSet(shutdownEnabled_, v, shutdownEnabledId, &NotifieeConst::onShutdownEnabled); }
void Ucd9012ControllerBase::pollingEnabledIs(bool v) { kivSet(pollingEnabled_, v, pollingEnabledId, &NotifieeConst::onPollingEnabled); }
void Ucd9012ControllerBase::inMainPowerDomainIs(bool v) { kivSet(inMainPowerDomain_, v, inMainPowerDomainId, &NotifieeConst::onInMainPowerDomain); }
// clang-format on

Kiv::String8 Ucd9012ControllerBase::attributeString(Kiv::AttributeId id) const {
  switch (id) {
    case hasWatchdogId:
      return "hasWatchdog";
    case isMainControllerId:
      return "isMainController";
    case railId:
      return "rail";
    case externalVoltageRailId:
      return "externalVoltageRail";
    case locationId:
      return "location";
    case kernelPanicEepromId:
      return "kernelPanicEeprom";
    case kernelPanicEepromWriteProtectId:
      return "kernelPanicEepromWriteProtect";
    case reloadCauseSortKeyId:
      return "reloadCauseSortKey";
    case causeId:
      return "cause";
    case psocCauseId:
      return "psocCause";
    case pageFaultCauseId:
      return "pageFaultCause";
    case shutdownEnabledId:
      return "shutdownEnabled";
    case pollingEnabledId:
      return "pollingEnabled";
    case inMainPowerDomainId:
      return "inMainPowerDomain";
    default:
      return PowerController::attributeString(id);
  }
}

} // namespace Inventory
