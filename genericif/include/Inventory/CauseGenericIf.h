// The generic interfaces of the reload-cause enums and value types.
#pragma once

#include <Inventory/Cause.h>
#include <Kiv/GenericIf.h>

namespace Inventory {

// The pattern of an enum's generic interface: a copy of one value of E and
// a const flag. Its one attribute, `value` (1), reads a modifiable copy.
// `Self` is the interface class, with its short name and descriptor.
template <class Self, class E> class EnumGenericIf : public Kiv::GenericIf {
public:
  EnumGenericIf(E value, bool isConst) noexcept : GenericIf(isConst), value_(value) {}

  E value() const noexcept { return value_; }
  // Replaces the copy; told to nobody, whatever the const flag.
  virtual void valIs(E v) noexcept { value_ = v; }

  void const* voidPtrIs(Kiv::KivType const* type) const override;
  Kiv::AttributeId attributeId(Kiv::String8 const& name) const override;
  Kiv::Ptr<GenericIf> attributeOp(AttributeOp const& op, Kiv::Ptr<GenericIf const> const& index,
                                  Kiv::Ptr<GenericIf> const& value) override;
  Kiv::String8 strRep() const override;
  Kiv::Ptr<GenericIf> clone() override;

private:
  E value_;
};

// A `CauseType` by attribute id.
class CauseType_GenericIf_ : public EnumGenericIf<CauseType_GenericIf_, CauseType> {
public:
  static constexpr char kShortName[] = "CauseType";
  using EnumGenericIf::EnumGenericIf;
  Kiv::KivType const* type() const override;
};

// A `ReloadCauses` by attribute id.
class ReloadCauses_GenericIf_ : public EnumGenericIf<ReloadCauses_GenericIf_, ReloadCauses> {
public:
  static constexpr char kShortName[] = "ReloadCauses";
  using EnumGenericIf::EnumGenericIf;
  Kiv::KivType const* type() const override;
};

// The pattern of a value type's generic interface: a copy of one V and a
// const flag. Its fields are attributes from 2 on, read with opGet; the
// fields no constructor takes are written with opSet; attribute 0 with
// opEquals compares with another V.
template <class V> class ValueGenericIf : public Kiv::GenericIf {
public:
  ValueGenericIf(V const& value, bool isConst) noexcept : GenericIf(isConst), value_(value) {}

  V const& value() const noexcept { return value_; }
  // Replaces the copy; told to nobody, whatever the const flag.
  virtual void valIs(V const& v) noexcept { value_ = v; }

  Kiv::KivType const* type() const override;
  void const* voidPtrIs(Kiv::KivType const* type) const override;
  Kiv::AttributeId attributeId(Kiv::String8 const& name) const override;
  Kiv::Ptr<GenericIf> attributeOp(AttributeOp const& op, Kiv::Ptr<GenericIf const> const& index,
                                  Kiv::Ptr<GenericIf> const& value) override;
  Kiv::String8 strRep() const override;
  Kiv::Ptr<GenericIf> clone() override;

  // A value from an argument list in the constructor's order; an empty
  // list gives the zero value. Never const.
  static Kiv::Ptr<GenericIf> genericIfListConstructor(Kiv::Ptr<GenericIf const> const& list);
  // A new interface over `value`, notification on.
  static Kiv::Ptr<typename V::GenericIf_> GenericIf_Is(V const& value, bool isConst);

private:
  V value_;
};

// A `Cause` by attribute id: `isRemote` may be set.
class Cause::GenericIf_ : public ValueGenericIf<Cause> {
public:
  using ValueGenericIf::ValueGenericIf;
};

// A `PsocCause` by attribute id.
class PsocCause::GenericIf_ : public ValueGenericIf<PsocCause> {
public:
  using ValueGenericIf::ValueGenericIf;
};

// A `PageFaultCause` by attribute id.
class PageFaultCause::GenericIf_ : public ValueGenericIf<PageFaultCause> {
public:
  using ValueGenericIf::ValueGenericIf;
};

// An `ExternalVoltageRail` by attribute id.
class ExternalVoltageRail::GenericIf_ : public ValueGenericIf<ExternalVoltageRail> {
public:
  using ValueGenericIf::ValueGenericIf;
};

} // namespace Inventory
