// A controller's whole state as text, so an owner and its copy compare
// field by field (and a copy in another process can send it back).
#pragma once

#include <Inventory/Ucd9012ControllerBase.h>

#include <sstream>
#include <string>

namespace logtest {

inline std::string describe(Inventory::Ucd9012ControllerBase& c) {
  std::ostringstream os;
  auto name = [](auto const& p) { return p ? std::string(p->name().view()) : std::string("-"); };
  os << c.name().view() << " device " << int(c.deviceId().value()) << " watchdog "
     << c.hasWatchdog() << " main " << c.isMainController() << " sortKey " << c.reloadCauseSortKey()
     << " shutdown " << c.shutdownEnabled() << " polling " << c.pollingEnabled() << " mainDomain "
     << c.inMainPowerDomain() << " eeprom " << name(c.kernelPanicEeprom()) << " wp "
     << name(c.kernelPanicEepromWriteProtect()) << " description '" << c.description().view()
     << "' location " << c.location().size() << " '" << c.location().view() << "'\n";
  for (auto const& r : c.railMap())
    os << "rail " << int(r.fwkKey()) << " '" << r.name().view() << "' "
       << r.overrideVoutUvLimit().value() << ' ' << r.overrideVoutOvLimit().value() << ' '
       << r.overridePowerGoodOff().value() << " expected " << r.expectedVoltage().value() << '\n';
  for (auto const& e : c.externalVoltageRailMap())
    os << "external " << e.key() << ' ' << e.value() << '\n';
  for (auto const& e : c.causeMap())
    os << "cause " << e.key() << ' ' << e.value() << '\n';
  for (auto const& e : c.psocCauseMap())
    os << "psocCause " << e.key() << ' ' << e.value() << '\n';
  for (auto const& e : c.pageFaultCauseMap())
    os << "pageFaultCause " << e.key() << ' ' << e.value() << '\n';
  return os.str();
}

} // namespace logtest
