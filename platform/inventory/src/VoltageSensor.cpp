#include <Inventory/Sensor/VoltageSensor.h>

namespace Inventory::Sensor {

VoltageSensor::~VoltageSensor() = default;

// clang-format off
void VoltageSensor::descriptionIs(Kiv::String8 const& v) { storeAndNotify(description_, v, descriptionId, &NotifieeConst::onDescription); }
void VoltageSensor::expectedVoltageIs(Units::Volts v) { storeAndNotify(expectedVoltage_, v, expectedVoltageId, &NotifieeConst::onExpectedVoltage); }
void VoltageSensor::envSensorStatusIs(Kiv::U32 v) { storeAndNotify(envSensorStatus_, v, envSensorStatusId, &NotifieeConst::onEnvSensorStatus); }
void VoltageSensor::envSensorConfigIs(Kiv::U32 v) { storeAndNotify(envSensorConfig_, v, envSensorConfigId, &NotifieeConst::onEnvSensorConfig); }
void VoltageSensor::maxMarginHighPercentIs(Kiv::U8 v) { storeAndNotify(maxMarginHighPercent_, v, maxMarginHighPercentId, &NotifieeConst::onMaxMarginHighPercent); }
void VoltageSensor::maxMarginLowPercentIs(Kiv::U8 v) { storeAndNotify(maxMarginLowPercent_, v, maxMarginLowPercentId, &NotifieeConst::onMaxMarginLowPercent); }
void VoltageSensor::defaultMarginPercentIs(Kiv::U8 v) { storeAndNotify(defaultMarginPercent_, v, defaultMarginPercentId, &NotifieeConst::onDefaultMarginPercent); }
void VoltageSensor::sensorIdIs(SensorId v) { storeAndNotify(sensorId_, v, sensorIdId, &NotifieeConst::onSensorId); }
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
      return Entity::attributeString(id);
  }
}

} // namespace Inventory::Sensor
