// The voltage sensor of the sibling model: what a monitored rail reports.
#pragma once

#include <Kiv/TableLine.h>

#include <Kiv/Entity.h>
#include <Kiv/SeldomFields.h>
#include <Units/Volts.h>
#include <string_view>

namespace Inventory::Sensor {

// The number of a sensor on its board: one byte, in the attribute log too.
using SensorId = Kiv::U8;

// A sensor that measures one voltage, with its expected level and margins.
// It keeps the one observer list that every level of a derived entity shares.
class VoltageSensor : public Kiv::ListOwner<VoltageSensor> {
public:
  class NotifieeConst;
  class Notifiee;
  // Forwards this level's changes to an observer's owner (Kiv/ReactorAdapter.h).
  template <class Base> class ChangeForwarding;
  // Streams the sensor on an attribute-log output
  // (Inventory/Sensor/VoltageSensorKivNboAttrLogSa.h).
  class KivNboAttrLogSa;
  // The streamed lines of its table as types (Kiv/TableLine.h).
  struct Attrs;
  // What this type's own level of that adapter streams, in its frame.
  class StreamLevel;

  static constexpr Kiv::AttributeId descriptionId = 258;
  static constexpr Kiv::AttributeId expectedVoltageId = 259;
  static constexpr Kiv::AttributeId envSensorStatusId = 260;
  static constexpr Kiv::AttributeId envSensorConfigId = 261;
  static constexpr Kiv::AttributeId maxMarginHighPercentId = 262;
  static constexpr Kiv::AttributeId maxMarginLowPercentId = 263;
  static constexpr Kiv::AttributeId defaultMarginPercentId = 264;
  static constexpr Kiv::AttributeId sensorIdId = 265;

  explicit VoltageSensor(Kiv::Name name) noexcept : ListOwner(std::move(name)) {}
  ~VoltageSensor() override;

  Kiv::String8 description() const { return read(seldom_.get().description); }
  Units::Volts expectedVoltage() const { return read(expectedVoltage_); }
  Kiv::U32 envSensorStatus() const { return read(seldom_.get().envSensorStatus); }
  Kiv::U32 envSensorConfig() const { return read(seldom_.get().envSensorConfig); }
  Kiv::U8 maxMarginHighPercent() const { return read(maxMarginHighPercent_); }
  Kiv::U8 maxMarginLowPercent() const { return read(maxMarginLowPercent_); }
  Kiv::U8 defaultMarginPercent() const { return read(defaultMarginPercent_); }
  SensorId sensorId() const { return read(sensorId_); }

  virtual void descriptionIs(Kiv::String8 const& v);
  virtual void expectedVoltageIs(Units::Volts v);
  virtual void envSensorStatusIs(Kiv::U32 v);
  virtual void envSensorConfigIs(Kiv::U32 v);
  virtual void maxMarginHighPercentIs(Kiv::U8 v);
  virtual void maxMarginLowPercentIs(Kiv::U8 v);
  virtual void defaultMarginPercentIs(Kiv::U8 v);
  virtual void sensorIdIs(SensorId v);

  Kiv::KivType const* fwkType() const override;
  static Kiv::KivType* _fwkType();
  // What a generic interface answers of this level's attributes, the
  // levels below it included (Kiv/GenericIfEntity.h).
  static Kiv::GenericIfLevel const* interfaceLevel() noexcept;

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

  // The attribute-log hooks. The adapters are found in the one observer
  // list of the chain (Inventory/Sensor/VoltageSensorKivNboAttrLogSa.h).
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa const>
  kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
  kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
  kivNboAttrLogSaForMsgChannel(Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& sa) const override;
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
  kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent) override;

private:
  // The description and the local status words, which a controller's rails
  // leave as made: they cost one pointer until one is set.
  struct Seldom {
    Kiv::String8 description;
    Kiv::U32 envSensorStatus = 0;
    Kiv::U32 envSensorConfig = 0;
  };
  Kiv::SeldomFields<Seldom> seldom_;
  Units::Volts expectedVoltage_;
  // The small fields last, so that a derived type's can share their word.
  Kiv::U8 maxMarginHighPercent_ = 0;
  Kiv::U8 maxMarginLowPercent_ = 0;
  Kiv::U8 defaultMarginPercent_ = 0;
  SensorId sensorId_ = 0;
};

// One struct per streamed line of the sensor's table, with the accessors
// the field policies call; `forEach(f)` calls `f` with each in table order.
struct VoltageSensor::Attrs {
#define PELMORA_LEVEL_TEXT(Name, name, id) PELMORA_TEXT_LINE(VoltageSensor, name, id)
#define PELMORA_LEVEL_SCALAR(Name, name, id, T) PELMORA_SCALAR_LINE(VoltageSensor, name, id, T)
#define PELMORA_LEVEL_LOCAL(Name, name, id, T)
#include <Inventory/Sensor/VoltageSensor.def>

  template <class F> static constexpr void forEach(F&& f) {
#define PELMORA_LEVEL_LOCAL(Name, name, id, T)
#define PELMORA_LEVEL_ATTR(Name, name, id, Type) f(name{});
#include <Inventory/Sensor/VoltageSensor.def>
  }
};

// Observer of a voltage sensor. Registered on any entity of the chain, it
// joins that entity's one observer list.
class VoltageSensor::NotifieeConst : public Kiv::ListNotifiee<VoltageSensor> {
public:
  VoltageSensor const* voltageSensor() const noexcept {
    return static_cast<VoltageSensor const*>(notifier());
  }
  // The observed sensor's name; empty when there is none.
  Kiv::Name name() const { return notifier() ? voltageSensor()->name() : Kiv::Name(); }

  virtual void onDescription() {}
  virtual void onExpectedVoltage() {}
  virtual void onEnvSensorStatus() {}
  virtual void onEnvSensorConfig() {}
  virtual void onMaxMarginHighPercent() {}
  virtual void onMaxMarginLowPercent() {}
  virtual void onDefaultMarginPercent() {}
  virtual void onSensorId() {}
};

// The observer that adapters of a sensor derive from.
class VoltageSensor::Notifiee : public VoltageSensor::NotifieeConst {};

// Calls the owner's handler of each sensor change, whatever the owner.
template <class Base> class VoltageSensor::ChangeForwarding : public Base {
public:
  using Base::Base;
#define PELMORA_LEVEL_ATTR(Name, name, id, Type)                                                   \
  void on##Name() override {                                                                       \
    if (auto* o = this->kivReactorAdapter()) o->on##Name();                                        \
  }
#include <Inventory/Sensor/VoltageSensor.def>
};

} // namespace Inventory::Sensor
