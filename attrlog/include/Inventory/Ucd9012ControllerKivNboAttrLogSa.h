// The state adapters of the controller kinds.
#pragma once

#include <Inventory/Ucd9012Controller.h>
#include <Inventory/Ucd9012ControllerBaseKivNboAttrLogSa.h>

namespace Inventory {

// Streams a controller of one kind exactly as the controller base's adapter
// does, through an observer of the kind's own: the frame of the kind's
// level, which adds nothing to the controller base's, holds it, and of the
// adapter's observers only that one is registered. The directory's adapter
// makes these for its members; a `PsocPmbusController` gets one only from
// its own hook.
template <class Kind, bool kInDirectory>
class ControllerKind<Kind, kInDirectory>::KivNboAttrLogSa
    : public Kiv::StateAdapterFrame<Ucd9012ControllerBase::KivNboAttrLogSa, Kind,
                                    Ucd9012ControllerBase::ChangeForwarding,
                                    typename ControllerKind::Notifiee> {
public:
  using KivNboAttrLogSa::StateAdapterFrame::StateAdapterFrame;
};

// The kinds are instantiated in Ucd9012ControllerKivNboAttrLogSa.cpp. No
// `extern template` for them here: Clang emits no vtable for a member class
// of a template whose explicit instantiation follows such a declaration in
// the same file.

} // namespace Inventory
