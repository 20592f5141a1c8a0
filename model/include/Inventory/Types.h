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
  using Kiv::KivType::genericIf;
  // A copy of one value, or the value read from its text form.
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* value, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;
};
class ReloadCauses__Type : public Kiv::KivType {
public:
  ReloadCauses__Type();
  using Kiv::KivType::genericIf;
  // A copy of one value, or the value read from its text form.
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* value, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;
};

CauseType__Type* _fwkType_CauseType();
ReloadCauses__Type* _fwkType_ReloadCauses();

// Descriptors of the value types.
class Cause::_Type : public Kiv::KivType {
public:
  _Type();
  using Kiv::KivType::genericIf;
  // A copy of one value, or the value read from its text form.
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* value, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;
  // A value built from a positional argument list.
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::GenericIf const* list, bool isConst) const override;
};
class PsocCause::_Type : public Kiv::KivType {
public:
  _Type();
  using Kiv::KivType::genericIf;
  // A copy of one value, or the value read from its text form.
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* value, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;
  // A value built from a positional argument list.
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::GenericIf const* list, bool isConst) const override;
};
class PageFaultCause::_Type : public Kiv::KivType {
public:
  _Type();
  using Kiv::KivType::genericIf;
  // A copy of one value, or the value read from its text form.
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* value, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;
  // A value built from a positional argument list.
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::GenericIf const* list, bool isConst) const override;
};
class ExternalVoltageRail::_Type : public Kiv::KivType {
public:
  _Type();
  using Kiv::KivType::genericIf;
  // A copy of one value, or the value read from its text form.
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* value, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;
  // A value built from a positional argument list.
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::GenericIf const* list, bool isConst) const override;
};

// What every entity type's descriptor does alike: an E built from the
// constructor arguments of a root record, and E's generic interface
// (`E::GenericIf_`) over an entity or over the one a text names.
template <class E> class KivEntityType : public Kiv::KivType {
public:
  using Kiv::KivType::genericIf;
  using Kiv::KivType::KivType;
  using Kiv::KivType::newEntity;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf_(Kiv::PtrInterface* entity, bool isConst) const override;
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Ptr<Kiv::NboAttrLog::In> const& in,
                                  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                  Kiv::PtrInterface* parent) const override;
};

// Descriptors of the entity types.
class VoltageRail::_Type : public KivEntityType<VoltageRail> {
public:
  _Type();
};
class Ucd9012ControllerBase::_Type : public KivEntityType<Ucd9012ControllerBase> {
public:
  _Type();
  // A rail put into a streamed controller gets its child adapter, announced;
  // any other attribute is the power controller's matter.
  void childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attr,
                      Kiv::Ptr<Kiv::PtrInterface> const& child,
                      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const override;
};
template <class Kind, bool kInDirectory>
class ControllerKind<Kind, kInDirectory>::_Type : public KivEntityType<Kind> {
public:
  _Type();
};
class Ucd9012ControllerDir::_Type : public KivEntityType<Ucd9012ControllerDir> {
public:
  _Type();
  using KivEntityType::genericIf;
  using KivEntityType::newEntity;
  // A new directory from the argument list [name].
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::GenericIf const* list, bool isConst) const override;
  // A controller put into a streamed directory gets its child adapter,
  // announced; any other attribute is the entity's matter.
  void childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attr,
                      Kiv::Ptr<Kiv::PtrInterface> const& child,
                      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const override;
  // Builds a directory; neither the framework directory nor this
  // descriptor is consulted.
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Name const& name, Kiv::Dir* dir) const override;
};

} // namespace Inventory
