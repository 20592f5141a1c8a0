// The entity descriptors' generic factories, one template for the seven.
#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDirGenericIf.h>
#include <Inventory/Ucd9012ControllerGenericIf.h>
#include <Inventory/VoltageRailGenericIf.h>

namespace Inventory {

template <class E>
Kiv::Ptr<Kiv::GenericIf> EntityType<E>::genericIf(Kiv::String8 const& text, bool isConst) const {
  return Kiv::genericIfOfEntity<typename E::GenericIf_, E>(text, isConst);
}

// The entity arrives as its counted base; the descriptor it is asked of supplies the real type E.
template <class E>
Kiv::Ptr<Kiv::GenericIf> EntityType<E>::genericIf_(Kiv::PtrInterface* entity, bool isConst) const {
  return Kiv::genericIfOfEntity<typename E::GenericIf_, E>(entity, isConst);
}

#define PELMORA_ENTITY_TYPE(E)                                                                     \
  template Kiv::Ptr<Kiv::GenericIf> EntityType<E>::genericIf(Kiv::String8 const&, bool) const;     \
  template Kiv::Ptr<Kiv::GenericIf> EntityType<E>::genericIf_(Kiv::PtrInterface*, bool) const;
#include <Inventory/ModelTypes.def>

} // namespace Inventory
