// The state adapter of a power controller: its power-program settings.
#pragma once

#include <Inventory/PowerController.h>
#include <Inventory/Smbus/DeviceKivNboAttrLogSa.h>

namespace Inventory {

// Streams a power controller's attributes (516, 517) on top of the SMBus
// device's. `controllerConfig` and `controllerStatus` are not streamed.
class PowerController::StreamLevel
    : public Kiv::StateAdapterLevel<PowerController::StreamLevel, Smbus::Device::KivNboAttrLogSa,
                                    PowerController> {
public:
  class FlowOut;
  using StateAdapterLevel::StateAdapterLevel;

  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  void doNotification(Kiv::AttributeId id, void* key) override;

  // The configuration and status words are the controller's own, not streamed.
  void onControllerConfig() noexcept {}
  void onControllerStatus() noexcept {}
  virtual void onAutoStartPowerProgram();
  virtual void onResetGpioPin();

protected:
  void decodeRecord(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                    IncomingRecord const& record) override;

private:
  static Kiv::KivAttr const* attrFor(Kiv::AttributeId id) noexcept;
};

// What a power controller's adapter still has to send of its own
// attributes: 0x1 `autoStartPowerProgram`, 0x2 `resetGpioPin`.
class PowerController::StreamLevel::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<Smbus::Device::KivNboAttrLogSa::FlowOut,
                                           PowerController::autoStartPowerProgramId, 0x3> {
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
