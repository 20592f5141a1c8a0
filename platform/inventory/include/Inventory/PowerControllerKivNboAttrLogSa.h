// The state adapter of a power controller: its power-program settings.
#pragma once

#include <Inventory/PowerController.h>
#include <Inventory/Smbus/DeviceKivNboAttrLogSa.h>
#include <Kiv/StateAdapterFrame.h>
#include <Kiv/TableFields.h>

namespace Inventory {

// What a power controller's adapter streams: its attributes (516, 517) on
// top of the SMBus device's. `controllerConfig` and `controllerStatus` are
// the controller's own, not streamed.
class PowerController::StreamLevel
    : public Kiv::StateAdapterLevel<PowerController::StreamLevel, Smbus::Device::KivNboAttrLogSa,
                                    PowerController> {
public:
  class FlowOut;
  using StateAdapterLevel::StateAdapterLevel;

  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  void doNotification(Kiv::AttributeId id, void* key) override;

#define PELMORA_LEVEL_TABLE <Inventory/PowerController.def>
#include <Inventory/StreamLevelDeclarations.inc>

private:
  friend class StateAdapterLevel;
  template <class Table> friend struct Kiv::TableFields;
  // The records this level decodes, and its decoder: true when it took the
  // record (StateAdapterLevel::decodeRecord).
  static constexpr bool kivDecodes(Kiv::AttributeId id) noexcept {
    return Kiv::TableFields<PowerController::Attrs>::has(id);
  }
  bool decodeOwn(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                 IncomingRecord const& record);
  // The descriptor of attribute `id`, naming it in read-only errors.
  static Kiv::KivAttr const* attrFor(Kiv::AttributeId id) noexcept;
};

namespace detail {
using PowerControllerShape = Kiv::TableShape<PowerController::Attrs>;
static_assert(PowerControllerShape::kFirst == PowerController::autoStartPowerProgramId &&
                  PowerControllerShape::kDirty == 0x3,
              "the dirty bits as the attribute table lays them out");
} // namespace detail

// What a power controller's adapter still has to send of its own
// attributes: 0x1 `autoStartPowerProgram`, 0x2 `resetGpioPin`.
class PowerController::StreamLevel::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<Smbus::Device::KivNboAttrLogSa::FlowOut,
                                           detail::PowerControllerShape::kFirst,
                                           detail::PowerControllerShape::kDirty> {
public:
  using FlowOutMarks::FlowOutMarks;
  ~FlowOut() override;
};

// The power controller's state adapter: its level in the frame.
class PowerController::KivNboAttrLogSa
    : public Kiv::StateAdapterFrame<PowerController::StreamLevel, PowerController,
                                    PowerController::ChangeForwarding, PowerController::Notifiee> {
public:
  using StateAdapterFrame::StateAdapterFrame;
};

} // namespace Inventory
