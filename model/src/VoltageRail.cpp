/*
 * Stores a voltage rail's override limits, notifying observers through storeAndNotify, and gives
 * the names of its attributes.
 */
#include <Inventory/VoltageRail.h>

namespace Inventory {

VoltageRail::~VoltageRail() = default;

// clang-format off
void VoltageRail::overrideVoutUvLimitIs(Units::Volts const& v) { storeAndNotify<&NotifieeConst::onOverrideVoutUvLimit>(overrideVoutUvLimit_, v, overrideVoutUvLimitId); }
void VoltageRail::overrideVoutOvLimitIs(Units::Volts const& v) { storeAndNotify<&NotifieeConst::onOverrideVoutOvLimit>(overrideVoutOvLimit_, v, overrideVoutOvLimitId); }
void VoltageRail::overridePowerGoodOffIs(Units::Volts const& v) { storeAndNotify<&NotifieeConst::onOverridePowerGoodOff>(overridePowerGoodOff_, v, overridePowerGoodOffId); }
// clang-format on

Kiv::String8 VoltageRail::attributeString(Kiv::AttributeId id) const {
  switch (id) {
    // The id has no setter among the limits, so its case is written by hand; the limits' cases
    // come from the table.
    case idId:
      return "id";
#define PELMORA_RAIL_LIMIT(Name, name, id)                                                         \
  case id:                                                                                         \
    return #name;
#include <Inventory/VoltageRail.def>
    default:
      // Any other id is left to the sensor level, so inherited attributes keep their names.
      return VoltageSensor::attributeString(id);
  }
}

} // namespace Inventory
