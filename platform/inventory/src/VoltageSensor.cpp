/*
 * Passes each attribute change of a voltage sensor to a shared store-and-notify helper, and maps
 * attribute ids back to their names, leaving ids it does not list to the base class.
 */
#include <Inventory/Sensor/VoltageSensor.h>

namespace Inventory::Sensor {

VoltageSensor::~VoltageSensor() = default;

// clang-format off
void VoltageSensor::descriptionIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onDescription>(seldom_, &Seldom::description, v, descriptionId); }
// The callback, the field and the id in one call must all belong to the same attribute, since the
// id is what attributeString later turns into a name.
void VoltageSensor::expectedVoltageIs(Units::Volts v) { storeAndNotify<&NotifieeConst::onExpectedVoltage>(expectedVoltage_, v, expectedVoltageId); }
// Attributes kept in `seldom_` are passed as the holder plus a member pointer, not as a direct
// field.
void VoltageSensor::envSensorStatusIs(Kiv::U32 v) { storeAndNotify<&NotifieeConst::onEnvSensorStatus>(seldom_, &Seldom::envSensorStatus, v, envSensorStatusId); }
void VoltageSensor::envSensorConfigIs(Kiv::U32 v) { storeAndNotify<&NotifieeConst::onEnvSensorConfig>(seldom_, &Seldom::envSensorConfig, v, envSensorConfigId); }
// The percentage is passed on as given, without comparing it with the other margins.
void VoltageSensor::maxMarginHighPercentIs(Kiv::U8 v) { storeAndNotify<&NotifieeConst::onMaxMarginHighPercent>(maxMarginHighPercent_, v, maxMarginHighPercentId); }
void VoltageSensor::maxMarginLowPercentIs(Kiv::U8 v) { storeAndNotify<&NotifieeConst::onMaxMarginLowPercent>(maxMarginLowPercent_, v, maxMarginLowPercentId); }
void VoltageSensor::defaultMarginPercentIs(Kiv::U8 v) { storeAndNotify<&NotifieeConst::onDefaultMarginPercent>(defaultMarginPercent_, v, defaultMarginPercentId); }
void VoltageSensor::sensorIdIs(SensorId v) { storeAndNotify<&NotifieeConst::onSensorId>(sensorId_, v, sensorIdId); }
// clang-format on

Kiv::String8 VoltageSensor::attributeString(Kiv::AttributeId id) const {
  switch (id) {
    case descriptionId:
      return "description";
    case expectedVoltageId:
      return "expectedVoltage";
    case envSensorStatusId:
      return "envSensorStatus";
    case envSensorConfigId:
      return "envSensorConfig";
    case maxMarginHighPercentId:
      return "maxMarginHighPercent";
    case maxMarginLowPercentId:
      return "maxMarginLowPercent";
    case defaultMarginPercentId:
      return "defaultMarginPercent";
    case sensorIdId:
      return "sensorId";
    default:
      // An attribute added here without its own case would also end up in this call.
      return Entity::attributeString(id);
  }
}

} // namespace Inventory::Sensor
