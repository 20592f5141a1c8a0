// The type descriptors of the model: one per type, made on first use.
#pragma once

#include <Inventory/Cause.h>
#include <Inventory/ReloadCause.h>
#include <Inventory/Ucd9012Controller.h>
#include <Inventory/Ucd9012ControllerDir.h>
#include <Inventory/VoltageRail.h>
#include <Kiv/KivType.h>

namespace Inventory {

// Descriptors of the enums.
class CauseType__Type : public Kiv::KivType {
public:
  CauseType__Type();
};
class ReloadCauses__Type : public Kiv::KivType {
public:
  ReloadCauses__Type();
};

CauseType__Type* _fwkType_CauseType();
ReloadCauses__Type* _fwkType_ReloadCauses();

// Descriptors of the value types.
class Cause::_Type : public Kiv::KivType {
public:
  _Type();
};
class PsocCause::_Type : public Kiv::KivType {
public:
  _Type();
};
class PageFaultCause::_Type : public Kiv::KivType {
public:
  _Type();
};
class ExternalVoltageRail::_Type : public Kiv::KivType {
public:
  _Type();
};

// Descriptors of the entity types.
class VoltageRail::_Type : public Kiv::KivType {
public:
  _Type();
};
class Ucd9012ControllerBase::_Type : public Kiv::KivType {
public:
  _Type();
};
template <class Kind, bool kInDirectory>
class ControllerKind<Kind, kInDirectory>::_Type : public Kiv::KivType {
public:
  _Type();
};
class Ucd9012ControllerDir::_Type : public Kiv::KivType {
public:
  _Type();
  // Builds a directory; neither the framework directory nor this
  // descriptor is consulted.
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Name const& name, Kiv::Dir* dir) const override;
};

} // namespace Inventory
