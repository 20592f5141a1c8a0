/*
 * Serves a voltage rail's attributes by numeric id: its id, its limits in volts and, through the
 * base level, whatever the voltage sensor offers. The limit rows of VoltageRail.def generate both
 * the delivery table and the switch cases, so a new limit row reaches both. There are no
 * collections here, hence no row flagged true.
 */
#include <Inventory/Types.h>
#include <Inventory/VoltageRailGenericIf.h>

namespace Inventory {

using Kiv::GenericIf;
using Kiv::Ptr;
using Rail = VoltageRail::GenericIf_;

namespace {

// Every attribute with a handler, in declaration order.
constexpr Kiv::GenericIfEntity::DeliveryRow kDeliveryRows[] = {
#define PELMORA_GI_ROW(Name, name, id, ...) {id, false},
#define PELMORA_LEVEL_ATTR PELMORA_GI_ROW
#include <Inventory/Sensor/VoltageSensor.def>
#define PELMORA_RAIL_LIMIT PELMORA_GI_ROW
#include <Inventory/VoltageRail.def>
#undef PELMORA_GI_ROW
};

} // namespace

Rail::GenericIf_(Ptr<VoltageRail> const& rail, bool isConst) : GenericIfFrame(isConst) {
  attachEntity(rail, this);
}

Rail::~GenericIf_() = default;

Kiv::KivType const* Rail::type() const { return VoltageRail::_fwkType(); }

Kiv::GenericIfLevel const* Rail::baseLevel() const noexcept {
  return Sensor::VoltageSensor::interfaceLevel();
}

Ptr<GenericIf> Rail::clone() {
  return Kiv::genericIfOfEntity<GenericIf_, VoltageRail>(obj(), isConst());
}

// The id is read only; the limits call the rail's setters, which ignore an
// equal value.
Ptr<GenericIf> Rail::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                                 Ptr<GenericIf> const& value) {
  // Refuses a change before any setter, including those of the sensor level, can be reached.
  if (op.modifies() && isConst()) throwConstException("attempting to modify a const instance");
  switch (op.attributeId) {
    case VoltageRail::idId:
      // The null in the setter's place is what leaves the id without a way to write it.
      return valueOp<Kiv::U8>(
          op, "id", index, value, [&] { return validObj().id(); }, nullptr);
// The getter and setter are lambdas, so the rail is looked up only when valueOp calls one of them.
#define PELMORA_RAIL_LIMIT(Name, name, attr)                                                       \
  case attr:                                                                                       \
    return valueOp<Units::Volts>(                                                                  \
        op, #name, index, value, [&] { return validObj().name(); },                                \
        [&](Units::Volts const& v) { validObj().name##Is(v); });
#include <Inventory/VoltageRail.def>
    default:
      return baseGenericIf().attributeOp(op, index, value);
  }
}

// Sensor rows come first, then the limits; the id has a handwritten case and no limit row.
void Rail::handleNotification(Kiv::ActivityConfig* cfg) { deliverPending(cfg, kDeliveryRows); }

} // namespace Inventory
