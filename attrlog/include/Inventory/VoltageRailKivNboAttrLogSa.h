// The state adapter of a voltage rail: its three override limits.
#pragma once

#include <Inventory/NboAttrLogFlowOut.h>
#include <Inventory/Sensor/VoltageSensorKivNboAttrLogSa.h>
#include <Inventory/VoltageRail.h>

namespace Inventory {

// Streams a rail's override limits (387-389) on top of the voltage
// sensor's attributes. The controller's adapter makes one for each rail it
// announces; the rail's hook makes one for a rail attached by itself.
class VoltageRail::KivNboAttrLogSa : public Sensor::VoltageSensor::KivNboAttrLogSa {
public:
  class FlowOut;
  class KivNboAttrLogSaAdapter_;

  KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<VoltageRail> const& entity, Kiv::U32 n,
                  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent);
  ~KivNboAttrLogSa() override;

  // The rail, or null.
  Kiv::Ptr<VoltageRail> notifier() const noexcept;
  // The flow-out state when it is this class's.
  Kiv::Ptr<FlowOut> flowOut() const noexcept;
  KivNboAttrLogSaAdapter_* kivNboAttrLogSaAdapter() const noexcept { return observer_.ptr(); }

  void hasNotificationActiveIs(bool active) override;
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& entity) override;
  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                               Kiv::ConnectDesc const& connection, bool b,
                                               Kiv::AttributeId startAttributeId) override;
  void kivDoZombieReactors(bool zombie) override;

  // The change handlers of the limits.
  virtual void onOverrideVoutUvLimit();
  virtual void onOverrideVoutOvLimit();
  virtual void onOverridePowerGoodOff();

private:
  Kiv::Ptr<KivNboAttrLogSaAdapter_> observer_;
};

// What a rail's adapter still has to send of its limits: in
// `KivDirtyBitSet1`, 0x1 `overrideVoutUvLimit`, 0x2 `overrideVoutOvLimit`,
// 0x4 `overridePowerGoodOff`.
class VoltageRail::KivNboAttrLogSa::FlowOut
    : public KivFlowOutMarks<Sensor::VoltageSensor::KivNboAttrLogSa::FlowOut,
                             VoltageRail::overrideVoutUvLimitId, 0x7, 0> {
public:
  using KivFlowOutMarks::KivFlowOutMarks;
  ~FlowOut() override;

  Kiv::U32& kivDirtyBitSet1() noexcept { return kivMarks(); }
  Kiv::U32 kivDirtyBitSet1() const noexcept { return kivMarks(); }
  void kivIsOverrideVoutUvLimitDirtyIs(bool dirty) noexcept {
    kivIsDirtyIs(VoltageRail::overrideVoutUvLimitId, dirty);
  }
  void kivIsOverrideVoutOvLimitDirtyIs(bool dirty) noexcept {
    kivIsDirtyIs(VoltageRail::overrideVoutOvLimitId, dirty);
  }
  void kivIsOverridePowerGoodOffDirtyIs(bool dirty) noexcept {
    kivIsDirtyIs(VoltageRail::overridePowerGoodOffId, dirty);
  }
};

// The rail adapter's observer: the sensor's changes and the limits'.
class VoltageRail::KivNboAttrLogSa::KivNboAttrLogSaAdapter_
    : public Sensor::VoltageSensor::KivNboAttrLogSa::Forwarding<
          Kiv::KivNboAttrLogSaObserver<VoltageRail::Notifiee, VoltageRail::KivNboAttrLogSa>> {
public:
  using Forwarding::Forwarding;
  static Kiv::Ptr<KivNboAttrLogSaAdapter_>
  KivNboAttrLogSaAdapter_Is(Kiv::Ptr<VoltageRail> const& entity,
                            VoltageRail::KivNboAttrLogSa* adapter);

  void onOverrideVoutUvLimit() override {
    if (auto* a = kivReactorAdapter()) a->onOverrideVoutUvLimit();
  }
  void onOverrideVoutOvLimit() override {
    if (auto* a = kivReactorAdapter()) a->onOverrideVoutOvLimit();
  }
  void onOverridePowerGoodOff() override {
    if (auto* a = kivReactorAdapter()) a->onOverridePowerGoodOff();
  }
};

} // namespace Inventory
