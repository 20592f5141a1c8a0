// The controller directory's generic interface.
#pragma once

#include <Inventory/Ucd9012ControllerDir.h>
#include <Kiv/GenericIfEntity.h>

namespace Inventory {

// A directory for generic clients: its controller collections looked
// up, counted, filled from [name, deviceId], emptied and walked by name,
// and each change told to its clients at once or coalesced. The adapter is
// the observer registered on the directory. The directory stands right on
// Kiv::Entity, so every other attribute is the framework's.
class Ucd9012ControllerDir::GenericIf_
    : public Kiv::GenericIfFrame<Ucd9012ControllerDir::GenericIf_, Ucd9012ControllerDir> {
public:
  class GenericIf_Adapter_;

  GenericIf_(Kiv::Ptr<Ucd9012ControllerDir> const& directory, bool isConst);
  ~GenericIf_() override;

  // A new directory named by the argument list [name].
  static Kiv::Ptr<GenericIf> genericIfListConstructor(Kiv::Ptr<GenericIf const> const& list);

  // The directory's descriptor: its table resolves names, and its chain is
  // what voidPtrIs accepts.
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

  // The handlers the adapter calls, per collection; the keyed one keeps the
  // name in the adapter's pending slot.
#define PELMORA_DIR_MEMBERS(Member, member, attr, Kind)                                            \
  void on##Member(Kiv::Name key);                                                                  \
  void on##Member() { onAttribute(attr); }
#include <Inventory/Ucd9012ControllerDir.def>

protected:
  void deliverCollection(Kiv::AttributeId id, bool keyless) override;

private:
  // The observer whose pending slots the keyed handlers fill.
  Ucd9012ControllerDir::NotifieeConst& slots() const noexcept;
};

// The observer through which the directory's interface hears its directory.
class Ucd9012ControllerDir::GenericIf_::GenericIf_Adapter_
    : public Kiv::GenericIfAdapter<
          GenericIf_Adapter_,
          Ucd9012ControllerDir::ChangeForwarding<Kiv::ReactorAdapter<
              Ucd9012ControllerDir::Notifiee, Ucd9012ControllerDir::GenericIf_>>,
          Ucd9012ControllerDir, Ucd9012ControllerDir::GenericIf_> {
public:
  using GenericIfAdapter::GenericIfAdapter;
};

} // namespace Inventory
