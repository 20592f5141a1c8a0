/*
 * Makes the type descriptors of the model's enums, values and entities and hands them out. Each
 * static accessor passes its own slot to fwkTypeOf, which makes the descriptor on first use, after
 * kivInitPelmora has had its chance to register the model. An entity descriptor's constructor asks
 * for its base's descriptor, so the base is made before it. The virtual-style fwkType methods
 * return the same descriptors for an object.
 */
#include "EnumNames.h"
#include "Registration.h"
#include "ValueFields.h"

#include <Inventory/Sensor/VoltageSensor.h>
#include <Inventory/Types.h>

namespace Inventory {

namespace {

// Null until the first request. These are constant-initialized, so accessors called while another
// file's static objects are being built find them valid.
CauseType__Type* gCauseType = nullptr;
ReloadCauses__Type* gReloadCauses = nullptr;
Cause::_Type* gCause = nullptr;
PsocCause::_Type* gPsocCause = nullptr;
PageFaultCause::_Type* gPageFaultCause = nullptr;
ExternalVoltageRail::_Type* gExternalVoltageRail = nullptr;
VoltageRail::_Type* gVoltageRail = nullptr;
Ucd9012ControllerBase::_Type* gControllerBase = nullptr;
Ucd9012ControllerDir::_Type* gControllerDir = nullptr;

// Each controller kind instantiates this separately and so gets a slot of its own.
template <class Kind> typename Kind::_Type*& kindSlot() {
  static typename Kind::_Type* slot = nullptr;
  return slot;
}

using detail::fwkTypeOf;

} // namespace

template <class E>
EnumType<E>::EnumType() : KivType(detail::enumNamesOf<E>().type, nullptr, nullptr, {}) {}
template <class V>
ValueType<V>::ValueType() : KivType(Kiv::Name(ValueFields<V>::name), nullptr, nullptr, {}) {}
// The constructor templates are defined only in this file, so each listed type is instantiated
// here for the rest of the library to link against.
#define PELMORA_ENUM_TYPE(E) template class EnumType<E>;
#define PELMORA_VALUE_TYPE(V) template class ValueType<V>;
#include <Inventory/ModelTypes.def>
VoltageRail::_Type::_Type()
    : EntityType("VoltageRail", nullptr, Sensor::VoltageSensor::_fwkType(), {}) {}
Ucd9012ControllerBase::_Type::_Type()
    : EntityType("Ucd9012ControllerBase", nullptr, PowerController::_fwkType(), {}) {}
template <class Kind, bool kInDirectory>
ControllerKind<Kind, kInDirectory>::_Type::_Type()
    : EntityType<Kind>(Kind::kShortName, nullptr, Ucd9012ControllerBase::_fwkType(), {}) {}
Ucd9012ControllerDir::_Type::_Type()
    : EntityType("Ucd9012ControllerDir", nullptr, Kiv::Entity::_fwkType(), {}) {}

// Creates the directory from its name alone; the Dir argument is not used.
Kiv::Ptr<Kiv::Entity> Ucd9012ControllerDir::_Type::newEntity(Kiv::Name const& name,
                                                             Kiv::Dir*) const {
  return ucd9012ControllerDirFactory(name);
}

// False, as for the value types: their descriptors have a null base, and fwkTypeOf would otherwise
// dereference it.
CauseType__Type* _fwkType_CauseType() { return fwkTypeOf<CauseType__Type, false>(gCauseType); }
ReloadCauses__Type* _fwkType_ReloadCauses() {
  return fwkTypeOf<ReloadCauses__Type, false>(gReloadCauses);
}
Cause::_Type* Cause::_fwkType() { return fwkTypeOf<_Type, false>(gCause); }
PsocCause::_Type* PsocCause::_fwkType() { return fwkTypeOf<_Type, false>(gPsocCause); }
PageFaultCause::_Type* PageFaultCause::_fwkType() {
  return fwkTypeOf<_Type, false>(gPageFaultCause);
}
ExternalVoltageRail::_Type* ExternalVoltageRail::_fwkType() {
  return fwkTypeOf<_Type, false>(gExternalVoltageRail);
}
// True makes fwkTypeOf add the new descriptor to its base's queue of derived types.
VoltageRail::_Type* VoltageRail::_fwkType() { return fwkTypeOf<_Type, true>(gVoltageRail); }
Ucd9012ControllerBase::_Type* Ucd9012ControllerBase::_fwkType() {
  return fwkTypeOf<_Type, true>(gControllerBase);
}
template <class Kind, bool kInDirectory>
typename ControllerKind<Kind, kInDirectory>::_Type* ControllerKind<Kind, kInDirectory>::_fwkType() {
  return fwkTypeOf<_Type, true>(kindSlot<ControllerKind>());
}
Ucd9012ControllerDir::_Type* Ucd9012ControllerDir::_fwkType() {
  return fwkTypeOf<_Type, true>(gControllerDir);
}

// An entity reports its most derived type; a value its own.
Kiv::KivType const* Cause::fwkType() const { return _fwkType(); }
Kiv::KivType const* PsocCause::fwkType() const { return _fwkType(); }
Kiv::KivType const* PageFaultCause::fwkType() const { return _fwkType(); }
Kiv::KivType const* ExternalVoltageRail::fwkType() const { return _fwkType(); }
Kiv::KivType const* VoltageRail::fwkType() const { return _fwkType(); }
Kiv::KivType const* Ucd9012ControllerBase::fwkType() const { return _fwkType(); }
template <class Kind, bool kInDirectory>
Kiv::KivType const* ControllerKind<Kind, kInDirectory>::fwkType() const {
  return _fwkType();
}
Kiv::KivType const* Ucd9012ControllerDir::fwkType() const { return _fwkType(); }

// Must stay below the template's member definitions, because an explicit instantiation covers only
// the members defined by then.
#define PELMORA_KIND(Kind, kInDirectory) template class ControllerKind<Kind, kInDirectory>;
#include <Inventory/Ucd9012ControllerKinds.def>

} // namespace Inventory
