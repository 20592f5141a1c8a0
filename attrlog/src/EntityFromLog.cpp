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

#define PELMORA_FROM_LOG(Descriptor, E)                                                            \
  Kiv::Ptr<Kiv::Entity> Descriptor::newEntity(Kiv::Ptr<In> const& in,                              \
                                              Kiv::PtrInterface::NotifieeConst::Kiv_BitSet,        \
                                              Kiv::U32, Kiv::PtrInterface*) const {                \
    return fromLog<E>(in);                                                                         \
  }
PELMORA_FROM_LOG(VoltageRail::_Type, VoltageRail)
PELMORA_FROM_LOG(Ucd9012ControllerBase::_Type, Ucd9012ControllerBase)
PELMORA_FROM_LOG(Ucd9012ControllerDir::_Type, Ucd9012ControllerDir)
#undef PELMORA_FROM_LOG

template <class Kind, bool kInDirectory>
Kiv::Ptr<Kiv::Entity>
ControllerKind<Kind, kInDirectory>::_Type::newEntity(Kiv::Ptr<In> const& in,
                                                     Kiv::PtrInterface::NotifieeConst::Kiv_BitSet,
                                                     Kiv::U32, Kiv::PtrInterface*) const {
  return fromLog<Kind>(in);
}

#define PELMORA_KIND(Kind, kInDirectory) template class ControllerKind<Kind, kInDirectory>::_Type;
#include <Inventory/Ucd9012ControllerKinds.def>

} // namespace Inventory
