// The type descriptors of the model: one per type, made on first use.
#pragma once

#include <Inventory/Cause.h>
#include <Inventory/ReloadCause.h>
#include <Inventory/Ucd9012Controller.h>
#include <Inventory/Ucd9012ControllerDir.h>
#include <Inventory/VoltageRail.h>
#include <Kiv/KivType.h>

namespace Inventory {

// What the descriptor of each enum does alike: a copy of one value, or the
// value read from its text form, through the enum's generic interface.
template <class E> class EnumType : public Kiv::KivType {
public:
  EnumType();
  using Kiv::KivType::genericIf;
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* value, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;
};

// What the descriptor of each value type does alike: also a value built
// from a positional argument list.
template <class V> class ValueType : public Kiv::KivType {
public:
  ValueType();
  using Kiv::KivType::genericIf;
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* value, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::GenericIf const* list, bool isConst) const override;
};

// Descriptors of the enums and the value types, one line each.
#define PELMORA_ENUM_TYPE(E)                                                                       \
  class E##__Type : public EnumType<E> {};                                                         \
  E##__Type* _fwkType_##E();
#define PELMORA_VALUE_TYPE(V)                                                                      \
  class V::_Type : public ValueType<V> {};
#include <Inventory/ModelTypes.def>

// What every entity type's descriptor does alike: an E built from the
// constructor arguments of a root record, and E's generic interface
// (`E::GenericIf_`) over an entity or over the one a text names.
template <class E> class EntityType : public Kiv::KivType {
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
class VoltageRail::_Type : public EntityType<VoltageRail> {
public:
  _Type();
};
class Ucd9012ControllerBase::_Type : public EntityType<Ucd9012ControllerBase> {
public:
  _Type();
  // A rail put into a streamed controller gets its child adapter, announced;
  // any other attribute is the power controller's matter.
  void childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attr,
                      Kiv::Ptr<Kiv::PtrInterface> const& child,
                      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const override;
};
template <class Kind, bool kInDirectory>
class ControllerKind<Kind, kInDirectory>::_Type : public EntityType<Kind> {
public:
  _Type();
};
class Ucd9012ControllerDir::_Type : public EntityType<Ucd9012ControllerDir> {
public:
  _Type();
  using EntityType::genericIf;
  using EntityType::newEntity;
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
