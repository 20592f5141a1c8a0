#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>

namespace Inventory {

// Only an adapter of the kind itself is reused: one of the controller
// base's class, or of another kind, is replaced.
template <class K, bool d>
Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
ControllerKind<K, d>::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                        Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                        Kiv::PtrInterface* parent) {
  return adapterFor<KivNboAttrLogSa>(static_cast<K*>(this), bits, n, out, parent);
}

#define PELMORA_KIND(Kind, kInDirectory)                                                           \
  template class ControllerKind<Kind, kInDirectory>::KivNboAttrLogSa;                              \
  template Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>                                             \
  ControllerKind<Kind, kInDirectory>::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet, Kiv::U32,  \
                                                        Kiv::Ptr<Kiv::NboAttrLog::Out> const&,     \
                                                        Kiv::PtrInterface*);
#include <Inventory/Ucd9012ControllerKinds.def>

} // namespace Inventory
