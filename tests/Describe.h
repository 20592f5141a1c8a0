// A controller's whole state as text, so an owner and its copy compare
// field by field (and a copy in another process can send it back).
#pragma once

#include <Inventory/Ucd9012ControllerBase.h>
#include <Inventory/Ucd9012ControllerDir.h>

#include <sstream>
#include <string>
#include <type_traits>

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

// A directory and every member, collection by collection, in map order.
inline std::string describe(Inventory::Ucd9012ControllerDir& d) {
  std::string text = "directory " + std::string(d.name().view()) + '\n';
  auto members = [&](char const* collection, auto const& map) {
    for (auto const& m : map)
      text += std::string(collection) + ": " +
              describe(const_cast<std::remove_cvref_t<decltype(m)>&>(m));
  };
  members("powerController", d.powerControllerMap());
  members("ucd9032PowerController", d.ucd9032PowerControllerMap());
  members("psocPowerController", d.psocPowerControllerMap());
  return text;
}

} // namespace logtest
