// The inventory component: the base of every piece of hardware in the model.
#pragma once

#include <Kiv/TableLine.h>

#include <Inventory/Requirement.h>
#include <Kiv/Entity.h>
#include <Kiv/SeldomFields.h>
#include <string_view>

namespace Inventory {

// A named hardware component with its identification texts. It keeps the
// one observer list that every level of a derived entity shares.
class ComponentBase : public Kiv::ListOwner<ComponentBase> {
public:
  class NotifieeConst;
  class Notifiee;
  // Forwards this level's changes to an observer's owner (Kiv/ReactorAdapter.h).
  template <class Base> class ChangeForwarding;
  // Streams the component on an attribute-log output (Inventory/ComponentBaseKivNboAttrLogSa.h).
  class KivNboAttrLogSa;
  // The streamed lines of its table as types (Kiv/TableLine.h).
  struct Attrs;
  // What this type's own level of that adapter streams, in its frame.
  class StreamLevel;

  static constexpr Kiv::AttributeId descriptionId = 258;
  static constexpr Kiv::AttributeId modelNameId = 259;
  static constexpr Kiv::AttributeId vendorTypeId = 260;
  static constexpr Kiv::AttributeId hardwareRevId = 261;
  static constexpr Kiv::AttributeId firmwareRevId = 262;
  static constexpr Kiv::AttributeId serialNumId = 263;
  static constexpr Kiv::AttributeId mfgNameId = 264;
  static constexpr Kiv::AttributeId mfgDateId = 265;
  static constexpr Kiv::AttributeId apiId = 266;
  static constexpr Kiv::AttributeId requirementId = 267;
  static constexpr Kiv::AttributeId uNumId = 268;

  explicit ComponentBase(Kiv::Name name) noexcept : ListOwner(std::move(name)) {}
  ~ComponentBase() override;

  Kiv::String8 description() const { return read(texts_.get().description); }
  Kiv::String8 modelName() const { return read(texts_.get().modelName); }
  Kiv::String8 vendorType() const { return read(texts_.get().vendorType); }
  Kiv::String8 hardwareRev() const { return read(texts_.get().hardwareRev); }
  Kiv::String8 firmwareRev() const { return read(texts_.get().firmwareRev); }
  Kiv::String8 serialNum() const { return read(texts_.get().serialNum); }
  Kiv::String8 mfgName() const { return read(texts_.get().mfgName); }
  Kiv::String8 mfgDate() const { return read(texts_.get().mfgDate); }
  Kiv::String8 api() const { return read(texts_.get().api); }
  Requirement requirement() const { return read(requirement_); }
  Kiv::U16 uNum() const { return read(uNum_); }

  virtual void descriptionIs(Kiv::String8 const& v);
  virtual void modelNameIs(Kiv::String8 const& v);
  virtual void vendorTypeIs(Kiv::String8 const& v);
  virtual void hardwareRevIs(Kiv::String8 const& v);
  virtual void firmwareRevIs(Kiv::String8 const& v);
  virtual void serialNumIs(Kiv::String8 const& v);
  virtual void mfgNameIs(Kiv::String8 const& v);
  virtual void mfgDateIs(Kiv::String8 const& v);
  virtual void apiIs(Kiv::String8 const& v);
  virtual void requirementIs(Requirement v);
  virtual void uNumIs(Kiv::U16 v);

  Kiv::KivType const* fwkType() const override;
  static Kiv::KivType* _fwkType();
  // What a generic interface answers of this level's attributes, the
  // levels below it included (Kiv/GenericIfEntity.h).
  static Kiv::GenericIfLevel const* interfaceLevel() noexcept;

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

  // The attribute-log hooks. The adapters are found in the one observer
  // list of the chain (Inventory/ComponentBaseKivNboAttrLogSa.h).
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa const>
  kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
  kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
  kivNboAttrLogSaForMsgChannel(Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& sa) const override;
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
  kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent) override;

private:
  // The identification texts, which the model's controllers leave empty:
  // they cost one pointer until one is set.
  struct Texts {
    Kiv::String8 description;
    Kiv::String8 modelName;
    Kiv::String8 vendorType;
    Kiv::String8 hardwareRev;
    Kiv::String8 firmwareRev;
    Kiv::String8 serialNum;
    Kiv::String8 mfgName;
    Kiv::String8 mfgDate;
    Kiv::String8 api;
  };

  Kiv::SeldomFields<Texts> texts_;
  Requirement requirement_ = required;
  Kiv::U16 uNum_ = 0;
};

// One struct per streamed line of the component's table, with the accessors
// the field policies call; `forEach(f)` calls `f` with each in table order.
struct ComponentBase::Attrs {
#define PELMORA_LEVEL_TEXT(Name, name, id) PELMORA_TEXT_LINE(ComponentBase, name, id)
#define PELMORA_LEVEL_SCALAR(Name, name, id, T) PELMORA_SCALAR_LINE(ComponentBase, name, id, T)
#include <Inventory/ComponentBase.def>

  template <class F> static constexpr void forEach(F&& f) {
#define PELMORA_LEVEL_ATTR(Name, name, id, Type) f(name{});
#include <Inventory/ComponentBase.def>
  }
};

// Observer of a component. Registered on any entity of the chain, it joins
// that entity's one observer list.
class ComponentBase::NotifieeConst : public Kiv::ListNotifiee<ComponentBase> {
public:
  ComponentBase const* component() const noexcept {
    return static_cast<ComponentBase const*>(notifier());
  }
  // The observed component's name; empty when there is none.
  Kiv::Name name() const { return notifier() ? component()->name() : Kiv::Name(); }

  virtual void onDescription() {}
  virtual void onModelName() {}
  virtual void onVendorType() {}
  virtual void onHardwareRev() {}
  virtual void onFirmwareRev() {}
  virtual void onSerialNum() {}
  virtual void onMfgName() {}
  virtual void onMfgDate() {}
  virtual void onApi() {}
  virtual void onRequirement() {}
  virtual void onUNum() {}
};

class ComponentBase::Notifiee : public ComponentBase::NotifieeConst {};

// Calls the owner's handler of each component change, whatever the owner.
template <class Base> class ComponentBase::ChangeForwarding : public Base {
public:
  using Base::Base;
#define PELMORA_LEVEL_ATTR(Name, name, id, Type)                                                   \
  void on##Name() override {                                                                       \
    if (auto* o = this->kivReactorAdapter()) o->on##Name();                                        \
  }
#include <Inventory/ComponentBase.def>
};

} // namespace Inventory
