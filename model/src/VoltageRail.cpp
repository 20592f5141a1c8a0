/*
 * Stores a rail's override limits and tells its observers of them, and turns attribute ids into
 * names, deferring to the sensor level below.
 */
#include <Inventory/VoltageRail.h>

namespace Inventory {

VoltageRail::~VoltageRail() = default;

// clang-format off
void VoltageRail::overrideVoutUvLimitIs(Units::Volts const& v) { storeAndNotify<&NotifieeConst::onOverrideVoutUvLimit>(limits_, &Limits::overrideVoutUvLimit, v, overrideVoutUvLimitId); }
// Handler, field and id must all name the same limit; they are passed separately here.
void VoltageRail::overrideVoutOvLimitIs(Units::Volts const& v) { storeAndNotify<&NotifieeConst::onOverrideVoutOvLimit>(limits_, &Limits::overrideVoutOvLimit, v, overrideVoutOvLimitId); }
void VoltageRail::overridePowerGoodOffIs(Units::Volts const& v) { storeAndNotify<&NotifieeConst::onOverridePowerGoodOff>(limits_, &Limits::overridePowerGoodOff, v, overridePowerGoodOffId); }
// clang-format on

Kiv::String8 VoltageRail::attributeString(Kiv::AttributeId id) const {
  switch (id) {
    case idId:
      return "id";
// Each limit line in the table becomes a case returning its stringized name.
#define PELMORA_RAIL_LIMIT(Name, name, id)                                                         \
  case id:                                                                                         \
    return #name;
#include <Inventory/VoltageRail.def>
    // Ids not matched above belong to the base level.
    default:
      return VoltageSensor::attributeString(id);
  }
}

} // namespace Inventory
