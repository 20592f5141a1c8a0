// The controller base's generic interface.
#pragma once

#include <Inventory/CauseGenericIf.h>
#include <Inventory/Ucd9012ControllerBase.h>
#include <Kiv/GenericIfEntity.h>

namespace Inventory {

// A controller of any kind for generic clients: its attributes by id, its
// collections edited by key and walked (rails created from [id]), and each
// change told to its clients at once or coalesced. The adapter is the
// observer registered on the controller; a kind's interface adds its own
// and takes the pending slots from it (slots()).
class Ucd9012ControllerBase::GenericIf_
    : public Kiv::GenericIfFrame<Ucd9012ControllerBase::GenericIf_, Ucd9012ControllerBase> {
public:
  class GenericIf_Adapter_;

  GenericIf_(Kiv::Ptr<Ucd9012ControllerBase> const& controller, bool isConst);
  ~GenericIf_() override;

  // The controller base's descriptor: its table resolves names, and its
  // chain is what voidPtrIs accepts.
  Kiv::KivType const* type() const override;
  Kiv::Ptr<GenericIf> attributeOp(AttributeOp const& op, Kiv::Ptr<GenericIf const> const& index,
                                  Kiv::Ptr<GenericIf> const& value) override;
  AttributeIteratorConst attributeIteratorConst(Kiv::AttributeId id) const override;
  AttributeIteratorConst
  attributeIteratorKeyConst(Kiv::AttributeId id,
                            Kiv::Ptr<GenericIf const> const& key) const override;
  void handleNotification(Kiv::ActivityConfig* cfg) override;
  Kiv::Ptr<GenericIf> clone() override;
  Kiv::GenericIfLevel const* baseLevel() const noexcept override;

  // The handlers the adapter calls, one per attribute of the chain; a
  // collection's keyed one keeps the key in its pending slot.
#define PELMORA_GI_SCALAR(Name, name, id, ...)                                                     \
  void on##Name() { scalarChanged(id); }
#define PELMORA_LEVEL_ATTR PELMORA_GI_SCALAR
#include <Inventory/ComponentBase.def>
#define PELMORA_LEVEL_ATTR PELMORA_GI_SCALAR
#include <Inventory/Smbus/Device.def>
#define PELMORA_LEVEL_ATTR PELMORA_GI_SCALAR
#include <Inventory/PowerController.def>
#define PELMORA_CONTROLLER_ATTR PELMORA_GI_SCALAR
#define PELMORA_GI_KEYED(Name, id, Key)                                                            \
  void on##Name(Key key) { keyedChanged(id, slots().Name##Pending, key); }                         \
  void on##Name() { onAttribute(id); }
#define PELMORA_CONTROLLER_RAILS(Name, name, id) PELMORA_GI_KEYED(Name, id, Kiv::U8)
#define PELMORA_CONTROLLER_VALUES(Name, name, id, Value) PELMORA_GI_KEYED(Name, id, Kiv::U32)
#include <Inventory/Ucd9012ControllerBase.def>
#undef PELMORA_GI_KEYED
#undef PELMORA_GI_SCALAR

protected:
  // The observer whose pending slots the keyed handlers fill: the one
  // registered on the controller.
  virtual Ucd9012ControllerBase::NotifieeConst& slots() const noexcept;
  void deliverCollection(Kiv::AttributeId id, bool keyless) override;

private:
  // Creating a rail from the argument list [id].
  Kiv::Ptr<GenericIf> railIsFromArgs(Kiv::Ptr<GenericIf const> const& index,
                                     Kiv::Ptr<GenericIf> const& value);
};

// The observer through which the controller base's interface hears its
// controller.
class Ucd9012ControllerBase::GenericIf_::GenericIf_Adapter_
    : public Kiv::GenericIfAdapter<
          GenericIf_Adapter_,
          Ucd9012ControllerBase::ChangeForwarding<Kiv::ReactorAdapter<
              Ucd9012ControllerBase::Notifiee, Ucd9012ControllerBase::GenericIf_>>,
          Ucd9012ControllerBase, Ucd9012ControllerBase::GenericIf_> {
public:
  using GenericIfAdapter::GenericIfAdapter;
};

} // namespace Inventory
