// Whether a component must be present.
#pragma once

#include <Kiv/EnumCodec.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

namespace Kiv {
class KivType;
template <class T> struct KivTypeOf;
} // namespace Kiv

namespace Inventory {

enum Requirement : Kiv::U32 { required = 0, optional = 1, notApplicable = 2 };

// The enumerator of a number; a number without one is a range error.
Requirement RequirementInstance(Kiv::U32 value);

// The enum's descriptor, whose generic interfaces wrap one value.
Kiv::KivType* _fwkType_Requirement();
// Text form: the enumerator's name between single quotes; read back from it
// quoted or bare.
Kiv::String8 valueToStrep(Requirement v);
Requirement kivParse(Kiv::String8 const& text, Requirement*);

} // namespace Inventory

// An enum has no _fwkType() member: its descriptor is found here.
namespace Kiv {
template <> struct KivTypeOf<Inventory::Requirement> {
  static KivType const* get() { return Inventory::_fwkType_Requirement(); }
};
} // namespace Kiv

// In the attribute log: a U32.
template <>
struct Kiv::NboAttrLog::Codec<Inventory::Requirement>
    : EnumCodec<Inventory::Requirement, &Inventory::RequirementInstance> {};
