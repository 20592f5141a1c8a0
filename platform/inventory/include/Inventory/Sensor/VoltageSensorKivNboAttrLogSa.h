// The state adapter of a voltage sensor: its description, level and margins.
#pragma once

#include <Inventory/Sensor/VoltageSensor.h>
#include <Kiv/StateAdapterFrame.h>
#include <Kiv/TableFields.h>

namespace Inventory::Sensor {

// What a voltage sensor's adapter streams: its attributes (258, 259,
// 262-265) on one attribute-log output, applying incoming records of them.
// The sensor's status and configuration (260, 261) are local to each copy,
// not streamed.
class VoltageSensor::StreamLevel
    : public Kiv::StateAdapterLevel<VoltageSensor::StreamLevel, Kiv::Entity::KivNboAttrLogSa,
                                    VoltageSensor> {
public:
  class FlowOut;
  using StateAdapterLevel::StateAdapterLevel;

  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  void doNotification(Kiv::AttributeId id, void* key) override;

#define PELMORA_LEVEL_TABLE <Inventory/Sensor/VoltageSensor.def>
#include <Inventory/StreamLevelDeclarations.inc>

private:
  friend class StateAdapterLevel;
  template <class Table> friend struct Kiv::TableFields;
  // The records this level decodes, and its decoder: true when it took the
  // record (StateAdapterLevel::decodeRecord).
  static constexpr bool kivDecodes(Kiv::AttributeId id) noexcept {
    return Kiv::TableFields<VoltageSensor::Attrs>::has(id);
  }
  bool decodeOwn(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                 IncomingRecord const& record);
  // The descriptor of attribute `id`, naming it in read-only errors.
  static Kiv::KivAttr const* attrFor(Kiv::AttributeId id) noexcept;
};

namespace detail {
using VoltageSensorShape = Kiv::TableShape<VoltageSensor::Attrs>;
static_assert(VoltageSensorShape::kFirst == VoltageSensor::descriptionId &&
                  VoltageSensorShape::kDirty == 0xf3,
              "the dirty bits as the attribute table lays them out");
} // namespace detail

// What a sensor's adapter still has to send: 0x1 `description`, 0x2
// `expectedVoltage`, 0x10 to 0x80 the margins and `sensorId`.
class VoltageSensor::StreamLevel::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<Kiv::NboAttrLog::FlowOut,
                                           detail::VoltageSensorShape::kFirst,
                                           detail::VoltageSensorShape::kDirty> {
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
