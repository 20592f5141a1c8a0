#include <Inventory/VoltageRail.h>

namespace Inventory {

VoltageRail::~VoltageRail() = default;

// clang-format off
void VoltageRail::overrideVoutUvLimitIs(Units::Volts const& v) { storeAndNotify(overrideVoutUvLimit_, v, overrideVoutUvLimitId, &NotifieeConst::onOverrideVoutUvLimit); }
void VoltageRail::overrideVoutOvLimitIs(Units::Volts const& v) { storeAndNotify(overrideVoutOvLimit_, v, overrideVoutOvLimitId, &NotifieeConst::onOverrideVoutOvLimit); }
void VoltageRail::overridePowerGoodOffIs(Units::Volts const& v) { storeAndNotify(overridePowerGoodOff_, v, overridePowerGoodOffId, &NotifieeConst::onOverridePowerGoodOff); }
// clang-format on

Kiv::String8 VoltageRail::attributeString(Kiv::AttributeId id) const {
  switch (id) {
    case idId:
      return "id";
#define PELMORA_RAIL_LIMIT(Name, name, id)                                                         \
  case id:                                                                                         \
    return #name;
#include <Inventory/VoltageRail.def>
    default:
      return VoltageSensor::attributeString(id);
  }
}

} // namespace Inventory
