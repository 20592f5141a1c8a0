// The entity types' descriptors build entities from a root record's
// constructor arguments: the name, then a rail's id or a controller's
// device id, one byte each.
#include <Inventory/Types.h>
#include <Kiv/NboAttrLog.h>

namespace Inventory {

namespace {

using Kiv::NboAttrLog::In;

// Reads the arguments in the root record's order; the entity is linked
// nowhere: whoever asked makes its parent, collection and adapter.
template <class E> Kiv::Ptr<Kiv::Entity> fromLog(Kiv::Ptr<In> const& in) {
  Kiv::Name name(in->nextString());
  if constexpr (std::is_constructible_v<E, Kiv::Name>) {
    return Kiv::make<E>(std::move(name));
  } else if constexpr (std::is_constructible_v<E, Kiv::Name, Hardware::SmbusDeviceId>) {
    Hardware::SmbusDeviceId const deviceId(in->nextU8());
    return Kiv::make<E>(std::move(name), deviceId);
  } else {
    Kiv::U8 const id = in->nextU8();
    return Kiv::make<E>(std::move(name), id);
  }
}

} // namespace

template <class E>
Kiv::Ptr<Kiv::Entity> EntityType<E>::newEntity(Kiv::Ptr<In> const& in,
                                               Kiv::PtrInterface::NotifieeConst::Kiv_BitSet,
                                               Kiv::U32, Kiv::PtrInterface*) const {
  return fromLog<E>(in);
}

#define PELMORA_ENTITY_TYPE(E)                                                                     \
  template Kiv::Ptr<Kiv::Entity> EntityType<E>::newEntity(                                         \
      Kiv::Ptr<In> const&, Kiv::PtrInterface::NotifieeConst::Kiv_BitSet, Kiv::U32,                 \
      Kiv::PtrInterface*) const;
#include <Inventory/ModelTypes.def>

} // namespace Inventory
