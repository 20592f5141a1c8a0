// The state adapter of a voltage rail: its override limits.
#pragma once

#include <Inventory/Sensor/VoltageSensorKivNboAttrLogSa.h>
#include <Inventory/VoltageRail.h>
#include <Kiv/TableLine.h>

namespace Inventory {

// Streams a rail's override limits on top of the voltage sensor's
// attributes. The controller's adapter makes one for each rail it
// announces; the rail's hook makes one for a rail attached by itself.
class VoltageRail::StreamLevel
    : public Kiv::StateAdapterLevel<VoltageRail::StreamLevel,
                                    Sensor::VoltageSensor::KivNboAttrLogSa, VoltageRail> {
public:
  class FlowOut;
  using StateAdapterLevel::StateAdapterLevel;

  // The sensor's pass, then the limits in id order.
  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  void doNotification(Kiv::AttributeId id, void* key) override;
  // The sensor's resume state, when a pass stopped anywhere.
  void freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& flowOut) override;

  // The change handlers of the limits.
#define PELMORA_RAIL_LIMIT(Name, name, id) virtual void on##Name();
#include <Inventory/VoltageRail.def>

protected:
  // The rail's id after its name.
  void rootArgsOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) override;

private:
  friend class StateAdapterLevel;
  template <class Table> friend struct Kiv::TableFields;
  // The records this level decodes, the limits', and its decoder
  // (StateAdapterLevel::decodeRecord).
  static constexpr bool kivDecodes(Kiv::AttributeId id) noexcept {
    return Kiv::TableFields<VoltageRail::Attrs>::has(id);
  }
  bool decodeOwn(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                 IncomingRecord const& record);
  // The descriptor kept at load of limit `id`.
  static Kiv::KivAttr const* attrFor(Kiv::AttributeId id) noexcept;
};

namespace detail {
using RailShape = Kiv::TableShape<VoltageRail::Attrs>;
static_assert(RailShape::kFirst == VoltageRail::overrideVoutUvLimitId &&
                  (RailShape::kDirty & 0x7) == 0x7,
              "KivDirtyBitSet1 as the attribute table lays it out");
} // namespace detail

// What a rail's adapter still has to send of its limits: in
// `KivDirtyBitSet1`, 0x1 `overrideVoutUvLimit`, 0x2 `overrideVoutOvLimit`,
// 0x4 `overridePowerGoodOff`.
class VoltageRail::StreamLevel::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<Sensor::VoltageSensor::KivNboAttrLogSa::FlowOut,
                                           detail::RailShape::kFirst, detail::RailShape::kDirty> {
public:
  using FlowOutMarks::FlowOutMarks;
  ~FlowOut() override;

  Kiv::U32& kivDirtyBitSet1() noexcept { return markWord(); }
  Kiv::U32 kivDirtyBitSet1() const noexcept { return markWord(); }
  // Each limit's dirty bit, by name.
#define PELMORA_RAIL_LIMIT(Name, name, id)                                                         \
  void kivIs##Name##DirtyIs(bool dirty) noexcept { isDirtyIs(id, dirty); }
#include <Inventory/VoltageRail.def>
};

// The rail's state adapter: its level in the frame.
class VoltageRail::KivNboAttrLogSa
    : public Kiv::StateAdapterFrame<VoltageRail::StreamLevel, VoltageRail,
                                    VoltageRail::ChangeForwarding, VoltageRail::Notifiee> {
public:
  using StateAdapterFrame::StateAdapterFrame;
};

} // namespace Inventory
