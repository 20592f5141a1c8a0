// The state adapter of a voltage sensor: its description, level and margins.
#pragma once

#include <Inventory/Sensor/VoltageSensor.h>
#include <Kiv/StateAdapterFrame.h>

namespace Inventory::Sensor {

// Streams a voltage sensor's attributes (258, 259, 262-265) on one
// attribute-log output and applies incoming records of them. The sensor's
// status and configuration (260, 261) are not streamed.
class VoltageSensor::StreamLevel
    : public Kiv::StateAdapterLevel<VoltageSensor::StreamLevel, Kiv::Entity::KivNboAttrLogSa,
                                    VoltageSensor> {
public:
  class FlowOut;
  using StateAdapterLevel::StateAdapterLevel;

  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  void doNotification(Kiv::AttributeId id, void* key) override;

  virtual void onDescription();
  virtual void onExpectedVoltage();
  // The environment references are local to each copy, not streamed.
  void onEnvSensorStatus() noexcept {}
  void onEnvSensorConfig() noexcept {}
  virtual void onMaxMarginHighPercent();
  virtual void onMaxMarginLowPercent();
  virtual void onDefaultMarginPercent();
  virtual void onSensorId();
  // Sends `description` as far as it can; true when nothing of it is left.
  bool kivHandleDescriptionSerialize();

protected:
  void decodeRecord(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                    IncomingRecord const& record) override;

private:
  static Kiv::KivAttr const* attrFor(Kiv::AttributeId id) noexcept;
};

// What a sensor's adapter still has to send: 0x1 `description`, 0x2
// `expectedVoltage`, 0x10 to 0x80 the margins and `sensorId`.
class VoltageSensor::StreamLevel::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<Kiv::NboAttrLog::FlowOut, VoltageSensor::descriptionId,
                                           0xf3> {
public:
  using FlowOutMarks::FlowOutMarks;
  ~FlowOut() override;
};

// The sensor's state adapter: its level in the frame.
class VoltageSensor::KivNboAttrLogSa
    : public Kiv::StateAdapterFrame<VoltageSensor::StreamLevel, VoltageSensor,
                                    VoltageSensor::ChangeForwarding, VoltageSensor::Notifiee> {
public:
  using StateAdapterFrame::StateAdapterFrame;
};

} // namespace Inventory::Sensor
