// The voltage rail's generic interface.
#pragma once

#include <Inventory/VoltageRail.h>
#include <Kiv/GenericIfEntity.h>

namespace Inventory {

// A rail for generic clients: its id read, its override limits read and
// written, the sensor's attributes through the base level, and each change
// told to its clients at once or deferred.
class VoltageRail::GenericIf_ : public Kiv::GenericIfFrame<VoltageRail::GenericIf_, VoltageRail> {
public:
  class GenericIf_Adapter_;

  GenericIf_(Kiv::Ptr<VoltageRail> const& rail, bool isConst);
  ~GenericIf_() override;

  Kiv::KivType const* type() const override;
  Kiv::Ptr<GenericIf> attributeOp(AttributeOp const& op, Kiv::Ptr<GenericIf const> const& index,
                                  Kiv::Ptr<GenericIf> const& value) override;
  void handleNotification(Kiv::ActivityConfig* cfg) override;
  Kiv::Ptr<GenericIf> clone() override;
  Kiv::GenericIfLevel const* baseLevel() const noexcept override;

  // The handlers the adapter calls, one per attribute with a handler.
#define PELMORA_GI_SCALAR(Name, name, id, ...)                                                     \
  void on##Name() { scalarChanged(id); }
#define PELMORA_LEVEL_ATTR PELMORA_GI_SCALAR
#include <Inventory/Sensor/VoltageSensor.def>
#define PELMORA_RAIL_LIMIT PELMORA_GI_SCALAR
#include <Inventory/VoltageRail.def>
#undef PELMORA_GI_SCALAR
};

// The observer through which a rail's interface hears its rail.
class VoltageRail::GenericIf_::GenericIf_Adapter_
    : public Kiv::GenericIfAdapter<GenericIf_Adapter_,
                                   VoltageRail::ChangeForwarding<Kiv::ReactorAdapter<
                                       VoltageRail::Notifiee, VoltageRail::GenericIf_>>,
                                   VoltageRail, VoltageRail::GenericIf_> {
public:
  using GenericIfAdapter::GenericIfAdapter;
};

} // namespace Inventory
