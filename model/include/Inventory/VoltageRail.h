// The voltage rail: one rail of a power controller, with its override limits.
#pragma once

#include <Inventory/Sensor/VoltageSensor.h>
#include <Kiv/HashMap.h>
#include <Kiv/SeldomFields.h>
#include <Kiv/TableLine.h>

#include <limits>
#include <string_view>

namespace Inventory {

// A voltage sensor that is rail `id` of its controller, with the limits
// that override the controller's own. Only its controller creates rails.
class VoltageRail : public Sensor::VoltageSensor {
public:
  class NotifieeConst;
  class Notifiee;
  // Forwards this level's changes to an observer's owner (Kiv/ReactorAdapter.h).
  template <class Base> class ChangeForwarding;
  // Its attributes by id for generic clients (Inventory/VoltageRailGenericIf.h).
  class GenericIf_;
  // Streams the rail on an attribute-log output (Inventory/VoltageRailKivNboAttrLogSa.h).
  class KivNboAttrLogSa;
  // What this type's own level of that adapter streams, in its frame.
  class StreamLevel;
  // This type's descriptor, made on first use and kept for the process.
  class _Type;
  static _Type* _fwkType();

  static constexpr Kiv::AttributeId fwkKeyId = 0;
  static constexpr Kiv::AttributeId idId = 386;
  // The limits' ids, one per line of the table: overrideVoutUvLimitId, ...
#define PELMORA_RAIL_LIMIT(Name, name, id) static constexpr Kiv::AttributeId name##Id = id;
#include <Inventory/VoltageRail.def>
  // The table's lines as types, one per limit (Kiv/TableLine.h).
  struct Attrs;

  // The value of a limit nobody has set.
  static constexpr Units::Volts kNoLimit{-std::numeric_limits<double>::infinity()};

  VoltageRail(Kiv::Name name, Kiv::U8 id) noexcept : VoltageSensor(std::move(name)), id_(id) {}
  ~VoltageRail() override;

  Kiv::KivType const* fwkType() const override;

  Kiv::U8 id() const { return read(id_); }
  Units::Volts overrideVoutUvLimit() const { return read(limits_.get().overrideVoutUvLimit); }
  Units::Volts overrideVoutOvLimit() const { return read(limits_.get().overrideVoutOvLimit); }
  Units::Volts overridePowerGoodOff() const { return read(limits_.get().overridePowerGoodOff); }

  // Limits compare as doubles: -0 is +0, and a NaN is always a change.
  void overrideVoutUvLimitIs(Units::Volts const& v);
  void overrideVoutOvLimitIs(Units::Volts const& v);
  void overridePowerGoodOffIs(Units::Volts const& v);

  // The key in the controller's collection; unlike `id()` it counts no access.
  Kiv::U8 fwkKey() const noexcept { return id_; }

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

  // Makes or reuses the rail's state adapter for `out`.
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
  kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent) override;

private:
  // The override limits, which most rails leave unset: they cost one
  // pointer until one is set.
  struct Limits {
    Units::Volts overrideVoutUvLimit = kNoLimit;
    Units::Volts overrideVoutOvLimit = kNoLimit;
    Units::Volts overridePowerGoodOff = kNoLimit;
  };

  // In the sensor's last word, beside its small fields.
  Kiv::U8 id_;
  Kiv::SeldomFields<Limits> limits_;
};

// One struct per line of the rail's table, with the accessors the field
// policies call; `forEach(f)` calls `f` with each line in table order.
struct VoltageRail::Attrs {
#define PELMORA_RAIL_LIMIT(Name, name, id) PELMORA_SCALAR_LINE(VoltageRail, name, id, Units::Volts)
#include <Inventory/VoltageRail.def>

  template <class F> static constexpr void forEach(F&& f) {
#define PELMORA_RAIL_LIMIT(Name, name, id) f(name{});
#include <Inventory/VoltageRail.def>
  }
};

// Observer of a rail; it also hears the voltage-sensor level's changes.
class VoltageRail::NotifieeConst : public Sensor::VoltageSensor::NotifieeConst {
public:
  virtual void onOverrideVoutUvLimit() {}
  virtual void onOverrideVoutOvLimit() {}
  virtual void onOverridePowerGoodOff() {}
};

// The observer that adapters of a rail derive from.
class VoltageRail::Notifiee : public VoltageRail::NotifieeConst {};

// Calls the owner's handler of each rail change, whatever the owner.
template <class Base>
class VoltageRail::ChangeForwarding : public Sensor::VoltageSensor::ChangeForwarding<Base> {
public:
  using Sensor::VoltageSensor::ChangeForwarding<Base>::ChangeForwarding;
#define PELMORA_RAIL_LIMIT(Name, name, id)                                                         \
  void on##Name() override {                                                                       \
    if (auto* o = this->kivReactorAdapter()) o->on##Name();                                        \
  }
#include <Inventory/VoltageRail.def>
};

} // namespace Inventory
