// The state adapter of a voltage sensor: its description, level and margins.
#pragma once

#include <Inventory/Sensor/VoltageSensor.h>
#include <Kiv/ReactorAdapter.h>
#include <Kiv/StreamAdapter.h>

namespace Inventory::Sensor {

// Streams a voltage sensor's attributes (258, 259, 262-265) on one
// attribute-log output and applies incoming records of them. The sensor's
// status and configuration (260, 261) are not streamed.
class VoltageSensor::KivNboAttrLogSa : public Kiv::Entity::KivNboAttrLogSa {
public:
  class FlowOut;
  class KivNboAttrLogSaAdapter_;
  // Forwards a sensor's changes to the adapter; the observers of the

  KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<VoltageSensor> const& entity, Kiv::U32 n,
                  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent);
  ~KivNboAttrLogSa() override;

  // The sensor, or null.
  Kiv::Ptr<VoltageSensor> notifier() const noexcept;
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
  void kivDeserialize(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                      IncomingRecord const& record) override;

private:
  static Kiv::KivAttr const* kivAttrFor(Kiv::AttributeId id) noexcept;

  Kiv::Ptr<KivNboAttrLogSaAdapter_> observer_;
};

// What a sensor's adapter still has to send: 0x1 `description`, 0x2
// `expectedVoltage`, 0x10 to 0x80 the margins and `sensorId`.
class VoltageSensor::KivNboAttrLogSa::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<Kiv::NboAttrLog::FlowOut, VoltageSensor::descriptionId,
                                           0xf3> {
public:
  using FlowOutMarks::FlowOutMarks;
  ~FlowOut() override;
};

// The sensor adapter's observer.
class VoltageSensor::KivNboAttrLogSa::KivNboAttrLogSaAdapter_
    : public VoltageSensor::KivForwarding<
          Kiv::ReactorAdapter<VoltageSensor::Notifiee, KivNboAttrLogSa>> {
public:
  using KivForwarding::KivForwarding;
  static Kiv::Ptr<KivNboAttrLogSaAdapter_>
  KivNboAttrLogSaAdapter_Is(Kiv::Ptr<VoltageSensor> const& entity, KivNboAttrLogSa* adapter);
};

} // namespace Inventory::Sensor
