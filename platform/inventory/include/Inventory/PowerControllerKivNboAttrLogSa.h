// The state adapter of a power controller: its power-program settings.
#pragma once

#include <Inventory/PowerController.h>
#include <Inventory/Smbus/DeviceKivNboAttrLogSa.h>

namespace Inventory {

// Streams a power controller's attributes (516, 517) on top of the SMBus
// device's. `controllerConfig` and `controllerStatus` are not streamed.
class PowerController::KivNboAttrLogSa : public Smbus::Device::KivNboAttrLogSa {
public:
  class FlowOut;
  class KivNboAttrLogSaAdapter_;

  KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<PowerController> const& entity, Kiv::U32 n,
                  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent);
  ~KivNboAttrLogSa() override;

  // The power controller, or null.
  Kiv::Ptr<PowerController> notifier() const noexcept;
  // The flow-out state when it is this class's (or a derived one's).
  Kiv::Ptr<FlowOut> flowOut() const noexcept;
  KivNboAttrLogSaAdapter_* kivNboAttrLogSaAdapter() const noexcept { return observer_.ptr(); }

  void hasNotificationActiveIs(bool active) override;
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& entity) override;
  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                               Kiv::ConnectDesc const& connection, bool b,
                                               Kiv::AttributeId startAttributeId) override;
  void doNotification(Kiv::AttributeId id, void* key) override;
  void kivDoZombieReactors(bool zombie) override;

  // The configuration and status words are the controller's own, not streamed.
  void onControllerConfig() noexcept {}
  void onControllerStatus() noexcept {}
  virtual void onAutoStartPowerProgram();
  virtual void onResetGpioPin();

protected:
  void kivDeserialize(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                      IncomingRecord const& record) override;

private:
  static Kiv::KivAttr const* kivAttrFor(Kiv::AttributeId id) noexcept;

  Kiv::Ptr<KivNboAttrLogSaAdapter_> observer_;
};

// What a power controller's adapter still has to send of its own
// attributes: 0x1 `autoStartPowerProgram`, 0x2 `resetGpioPin`.
class PowerController::KivNboAttrLogSa::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<Smbus::Device::KivNboAttrLogSa::FlowOut,
                                           PowerController::autoStartPowerProgramId, 0x3> {
public:
  using FlowOutMarks::FlowOutMarks;
  ~FlowOut() override;
};

// The power-controller adapter's observer.
class PowerController::KivNboAttrLogSa::KivNboAttrLogSaAdapter_
    : public PowerController::KivForwarding<
          Kiv::ReactorAdapter<PowerController::Notifiee, KivNboAttrLogSa>> {
public:
  using KivForwarding::KivForwarding;
  static Kiv::Ptr<KivNboAttrLogSaAdapter_>
  KivNboAttrLogSaAdapter_Is(Kiv::Ptr<PowerController> const& entity, KivNboAttrLogSa* adapter);
};

} // namespace Inventory
