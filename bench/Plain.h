// The hand-written baselines: a controller as a plain struct, a directory
// of them in a std::unordered_map, and the content every benchmark fills a
// controller with, for the library's controllers and the plain ones alike.
#pragma once

#include <Inventory/Ucd9012ControllerDir.h>
#include <Units/Volts.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace bench {

struct PlainRail {
  std::uint8_t id = 0;
  std::string name;
  double overrideVoutUvLimit = 0;
  double overrideVoutOvLimit = 0;
  double overridePowerGoodOff = 0;
  double expectedVoltage = 0;
};

// The entry types below carry their key as an ordinary field and are kept in vectors, so nothing
// here stops a key from appearing twice.
struct PlainCause {
  std::uint32_t key, reloadCause, type, id;
};
struct PlainPageFaultCause {
  std::uint32_t key, reloadCause, id, faultMask;
};
struct PlainExternalRail {
  std::uint32_t key;
  std::uint8_t railNum, faultType;
};

// A controller's own attributes and collections, nothing else.
struct PlainController {
  std::string name;
  std::uint8_t deviceId = 0;
  std::string location;
  bool hasWatchdog = false;
  bool isMainController = false;
  std::uint32_t reloadCauseSortKey = 0;
  bool shutdownEnabled = true;
  bool pollingEnabled = true;
  bool inMainPowerDomain = false;
  // fill raises it once per call, however many fields it sets.
  std::uint32_t version = 0;
  std::vector<PlainRail> rails;
  std::vector<PlainCause> causes;
  std::vector<PlainPageFaultCause> pageFaultCauses;
  std::vector<PlainExternalRail> externalRails;
};

// The plain directory, with its accessors out of line as a library's are.
struct PlainDir {
  // The map owns the controllers through unique_ptr, so a pointer handed out earlier stays valid
  // when the table rehashes.
  std::unordered_map<std::string, std::unique_ptr<PlainController>> members;

  [[gnu::noinline]] PlainController* powerController(std::string const& name) {
    auto it = members.find(name);
    return it == members.end() ? nullptr : it->second.get();
  }
  [[gnu::noinline]] std::unique_ptr<PlainController> powerControllerDel(std::string const& name) {
    auto it = members.find(name);
    if (it == members.end()) return nullptr;
    // Moved out before the erase, so the controller survives its entry and the caller owns it.
    std::unique_ptr<PlainController> c = std::move(it->second);
    members.erase(it);
    return c;
  }
  [[gnu::noinline]] PlainController* powerControllerIs(std::string const& name,
                                                       std::uint8_t deviceId) {
    // operator[] adds an empty pointer for a new name, which the test below then fills, so one
    // lookup serves both finding and adding. A member that exists already is returned unchanged
    // and the deviceId passed is ignored.
    auto& slot = members[name];
    if (!slot) {
      slot = std::make_unique<PlainController>();
      slot->name = name;
      slot->deviceId = deviceId;
    }
    return slot.get();
  }
};

inline constexpr int kRails = 8;

inline std::string memberName(int i) { return "ucd" + std::to_string(i); }
// Forty slots to a rack: member 85 gives "rack 2 slot 5".
inline std::string locationOf(int i) {
  return "rack " + std::to_string(i / 40) + " slot " + std::to_string(i % 40);
}

// Eight rails with limits, the value tables and a location.
inline void fill(Inventory::Ucd9012ControllerBase& c, int i) {
  using namespace Inventory;
  for (int r = 0; r < kRails; ++r) {
    auto rail = c.railIs(Kiv::U8(r));
    // Each limit rises by 0.1 V per rail: rail 3 gets about 1.2 V as its lower limit, 1.4 V as its
    // upper one and 1.3 V as expected.
    rail->overrideVoutUvLimitIs(Units::Volts(0.9 + r * 0.1));
    rail->overrideVoutOvLimitIs(Units::Volts(1.1 + r * 0.1));
    rail->expectedVoltageIs(Units::Volts(1.0 + r * 0.1));
  }
  c.causeIs(1, Cause(watchdog, gpio, Kiv::U32(i)));
  c.causeIs(2, Cause(overTemp, mon, 3));
  c.pageFaultCauseIs(1, PageFaultCause(cpu, Kiv::U32(i), 0xff00));
  c.externalVoltageRailIs(7, ExternalVoltageRail(3, 9));
  c.locationIs(Kiv::String8(locationOf(i)));
  c.reloadCauseSortKeyIs(Kiv::U32(i));
}

// Holds the same limits, member numbers and location as the fill above, so a change to one belongs
// in the other too, or the two sides no longer carry equal content. Rails and causes are appended,
// so c must be fresh: a second call would leave it with sixteen rails.
inline void fill(PlainController& c, int i) {
  for (int r = 0; r < kRails; ++r) {
    PlainRail rail;
    rail.id = std::uint8_t(r);
    rail.name = std::to_string(r);
    rail.overrideVoutUvLimit = 0.9 + r * 0.1;
    rail.overrideVoutOvLimit = 1.1 + r * 0.1;
    rail.expectedVoltage = 1.0 + r * 0.1;
    c.rails.push_back(std::move(rail));
  }
  // The braces follow the field order of PlainCause (key, reloadCause, type, id); the fields share
  // one type, so reordering them would compile and silently swap the values.
  c.causes.push_back({1, 1, 1, std::uint32_t(i)});
  c.causes.push_back({2, 4, 2, 3});
  c.pageFaultCauses.push_back({1, 15, std::uint32_t(i), 0xff00});
  c.externalRails.push_back({7, 3, 9});
  c.location = locationOf(i);
  c.reloadCauseSortKey = std::uint32_t(i);
  ++c.version;
}

// Eight bare rails, as the heap rows count them.
inline void addRails(Inventory::Ucd9012ControllerBase& c) {
  for (int r = 0; r < kRails; ++r)
    c.railIs(Kiv::U8(r));
}
inline void addRails(PlainController& c) {
  for (int r = 0; r < kRails; ++r) {
    // The limits keep their default of 0; only the id and the name are set.
    PlainRail rail;
    rail.id = std::uint8_t(r);
    rail.name = std::to_string(r);
    c.rails.push_back(std::move(rail));
  }
}

} // namespace bench
