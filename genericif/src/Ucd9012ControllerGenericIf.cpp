/*
 * Serves controllers to generic clients through one interface for what all controllers share and a
 * thin layer over it for each kind. An operation is dispatched by attribute id to a scalar, text,
 * reference or collection handler, and an id not listed at this level goes to the base interface.
 * The switches and the delivery table are expanded from .def rows, each time through newly defined
 * macros. Changes reach the interface through an adapter registered on the controller, whose
 * pending slots hold the changed keys until delivery. A kind registers its own adapter and keeps
 * the base's unregistered, so code that needs the slots must go through slots().
 */
#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerGenericIf.h>
#include <Kiv/Fields.h>

namespace Inventory {

using Kiv::AttributeId;
using Kiv::GenericIf;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U8;
using Base = Ucd9012ControllerBase::GenericIf_;
using Attrs = Ucd9012ControllerBase::Attrs;

namespace {

// Every attribute of the chain in declaration order, as the full delivery
// pass walks them.
constexpr Kiv::GenericIfEntity::DeliveryRow kDeliveryRows[] = {
#define PELMORA_GI_ROW(Name, name, id, ...) {id, false},
#define PELMORA_LEVEL_ATTR PELMORA_GI_ROW
#include <Inventory/ComponentBase.def>
#define PELMORA_LEVEL_ATTR PELMORA_GI_ROW
#include <Inventory/Smbus/Device.def>
#define PELMORA_LEVEL_ATTR PELMORA_GI_ROW
#include <Inventory/PowerController.def>
#define PELMORA_CONTROLLER_ATTR PELMORA_GI_ROW
#define PELMORA_CONTROLLER_RAILS(Name, name, id) {id, true},
#define PELMORA_CONTROLLER_VALUES(Name, name, id, Value) {id, true},
#include <Inventory/Ucd9012ControllerBase.def>
#undef PELMORA_GI_ROW
};

} // namespace

// ---- the controller base

Base::GenericIf_(Ptr<Ucd9012ControllerBase> const& controller, bool isConst)
    : GenericIfFrame(isConst) {
  // This also runs as the first part of building a kind's interface, whose constructor then takes
  // the base adapter out of service again.
  attachEntity(controller, this);
}

Base::~GenericIf_() = default;

Kiv::KivType const* Base::type() const { return Ucd9012ControllerBase::_fwkType(); }

Kiv::GenericIfLevel const* Base::baseLevel() const noexcept {
  return PowerController::interfaceLevel();
}

// Right for a plain base interface only; a kind overrides it, because there the base adapter is
// not registered and its slots stay unfilled.
Ucd9012ControllerBase::NotifieeConst& Base::slots() const noexcept { return *interfaceAdapter(); }

// The clone stands for the same controller with the same constness; the controller itself is not
// copied.
Ptr<GenericIf> Base::clone() {
  return Kiv::genericIfOfEntity<GenericIf_, Ucd9012ControllerBase>(obj(), isConst());
}

Ptr<GenericIf> Base::railIsFromArgs(Ptr<GenericIf const> const& index,
                                    Ptr<GenericIf> const& value) {
  // The new rail's id comes from the argument list, so an index has no meaning here and is
  // refused.
  if (index) throwBadIndexAttrException("rail");
  List const args = argListOf(value);
  U8 const id = argOf<U8>(args.empty() ? nullptr : args.front().ptr(), "id");
  // Tested before railIs is called, so a list that is too long leaves the controller unchanged:
  // [5] calls railIs(5), while [5, 6] throws.
  if (args.size() > 1) throwUnknownArgException("rail");
  return wrapValue(Ptr<VoltageRail>(validObj().railIs(id)));
}

Ptr<GenericIf> Base::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                                 Ptr<GenericIf> const& value) {
  // Tested once ahead of the switch, so a const interface refuses writes to the base level's
  // attributes too.
  if (op.modifies() && isConst()) throwConstException("attempting to modify a const instance");
  switch (op.attributeId) {
    // clang-format off
#define PELMORA_CONTROLLER_SCALAR(Name, name, attr, Type, D) case attr: return Kiv::ScalarField<Attrs::name>::serve(*this, op, index, value);
#define PELMORA_CONTROLLER_TEXT(Name, name, attr) case attr: return Kiv::TextField<Attrs::name>::serve(*this, op, index, value);
#define PELMORA_CONTROLLER_REFERENCE(Name, name, attr, T) case attr: return Kiv::ReferenceField<Attrs::name>::serve(*this, op, index, value);
    // clang-format on
#define PELMORA_CONTROLLER_RAILS(Name, name, attr)                                                 \
  case attr:                                                                                       \
    return collectionOp<U8>(                                                                       \
        op, #name, "id", index, value, validObj().name##Map(),                                     \
        [&](U8 k) { return wrapValue(validObj().name(k)); },                                       \
        [&](auto const& i, auto const& v) { return railIsFromArgs(i, v); },                        \
        [&](U8 k) { return wrapValue(validObj().name##Del(k)); });
// Unlike a rail, an entry here is stored under the caller's index: index 7 with value v calls the
// setter with (7, v) and returns a null Ptr, as no object is created. Keys are U32 and named
// kiv_index in errors, where a rail's are U8 and named id.
#define PELMORA_CONTROLLER_VALUES(Name, name, attr, Value)                                         \
  case attr:                                                                                       \
    return collectionOp<U32>(                                                                      \
        op, #name, "kiv_index", index, value, validObj().name##Map(),                              \
        [&](U32 k) { return wrapValue(validObj().name(k)); },                                      \
        [&](auto const& i, auto const& v) {                                                        \
          U32 const k = indexKey<U32>(i, "kiv_index");                                             \
          validObj().name##Is(k, argOf<Value>(v.ptr(), #name));                                    \
          return Ptr<GenericIf>();                                                                 \
        },                                                                                         \
        [&](U32 k) { return wrapValue(validObj().name##Del(k)); });
#include <Inventory/Ucd9012ControllerBase.def>
    // Ids that have no row in this level's .def, such as those of the device or component levels,
    // are served below.
    default:
      return baseGenericIf().attributeOp(op, index, value);
  }
}

GenericIf::AttributeIteratorConst Base::attributeIteratorConst(AttributeId id) const {
  switch (id) {
// Only collections can be walked, so only the two collection macros are given a body, and a
// scalar's id takes the default branch.
#define PELMORA_CONTROLLER_RAILS(Name, name, attr)                                                 \
  case attr:                                                                                       \
    return mapIterator(attr, validObj().name##Map());
// Both kinds of collection share one body, since no key has to be converted and mapIterator is
// simply given the map.
#define PELMORA_CONTROLLER_VALUES(Name, name, attr, Value)                                         \
  PELMORA_CONTROLLER_RAILS(Name, name, attr)
#include <Inventory/Ucd9012ControllerBase.def>
    default:
      return baseGenericIf().attributeIteratorConst(id);
  }
}

GenericIf::AttributeIteratorConst
Base::attributeIteratorKeyConst(AttributeId id, Ptr<GenericIf const> const& key) const {
  switch (id) {
// The key must be converted before the search, and its type and name differ between rails and
// values, so the two macros can't share a body here.
#define PELMORA_CONTROLLER_RAILS(Name, name, attr)                                                 \
  case attr:                                                                                       \
    return mapIteratorAt(attr, validObj().name##Map(), indexKey<U8>(key, "id"));
#define PELMORA_CONTROLLER_VALUES(Name, name, attr, Value)                                         \
  case attr:                                                                                       \
    return mapIteratorAt(attr, validObj().name##Map(), indexKey<U32>(key, "kiv_index"));
#include <Inventory/Ucd9012ControllerBase.def>
    default:
      return baseGenericIf().attributeIteratorKeyConst(id, key);
  }
}

void Base::handleNotification(Kiv::ActivityConfig* cfg) { deliverPending(cfg, kDeliveryRows); }

// Takes the slot from slots(), the same place the header's keyed handlers write to, so that a
// kind's changes are found in the kind's adapter. An id that is no collection of this level
// matches no case and nothing is delivered.
void Base::deliverCollection(AttributeId id, bool keyless) {
  switch (id) {
#define PELMORA_CONTROLLER_RAILS(Name, name, attr)                                                 \
  case attr:                                                                                       \
    return deliverSlot(attr, slots().Name##Pending, keyless);
#define PELMORA_CONTROLLER_VALUES(Name, name, attr, Value)                                         \
  PELMORA_CONTROLLER_RAILS(Name, name, attr)
#include <Inventory/Ucd9012ControllerBase.def>
  }
}

// ---- the kinds

template <class K, bool d>
ControllerKind<K, d>::GenericIf_::GenericIf_(Ptr<K> const& controller, bool isConst)
    : Base(controller, isConst) {
  // The base constructor has already attached an adapter of its own; the kind's is made now, and
  // the next line takes the base one off the controller.
  kindAdapter_ = GenericIf_Adapter_::GenericIf_Adapter_Is(controller, Ptr<GenericIf_>(this));
  // With both adapters registered, a change would be heard twice.
  interfaceAdapter()->isRegisteredNotifieeIs(false);
  isRegisteredNotifieeIs(false);
  // Must follow the assignment of kindAdapter_, because notifierIs passes over a null adapter and
  // the kind's would be left without its controller. The qualified name says which version runs,
  // as virtual calls in a constructor don't reach a derived class.
  GenericIf_::notifierIs(controller);
}

template <class K, bool d> ControllerKind<K, d>::GenericIf_::~GenericIf_() {
  isWeakReferenceIs(false);
  if (kindAdapter_) {
    // First the adapter lets go of the controller, then of this interface, so that it keeps no
    // pointer to a destroyed object if someone else still holds it.
    kindAdapter_->notifierIs(nullptr);
    kindAdapter_->kivReactorAdapterIs(nullptr);
  }
}

template <class K, bool d> Kiv::KivType const* ControllerKind<K, d>::GenericIf_::type() const {
  return K::_fwkType();
}

// Overridden so that the clone is again of the kind's type; the base version would give an
// interface of the controller base.
template <class K, bool d> Ptr<GenericIf> ControllerKind<K, d>::GenericIf_::clone() {
  return Kiv::genericIfOfEntity<GenericIf_, K>(obj(), isConst());
}

// The kind's adapter moves; the base part's stays out of every list.
template <class K, bool d>
void ControllerKind<K, d>::GenericIf_::notifierIs(Ptr<Kiv::PtrInterface const> const& n) {
  if (kindAdapter_) kindAdapter_->notifierIs(n);
  Base::notifierIs(n);
  // Has to come last: moving the base part to a new controller may register its adapter again, and
  // changes would then be heard twice.
  if (auto* a = interfaceAdapter()) a->isRegisteredNotifieeIs(false);
}

template <class K, bool d>
void ControllerKind<K, d>::GenericIf_::hasNotificationActiveIs(bool active) {
  // Compared before the base call, which updates the flag; afterwards the two would be equal and
  // the kind's adapter would never be switched.
  if (active == hasNotificationActive()) return;
  Base::hasNotificationActiveIs(active);
  if (kindAdapter_) kindAdapter_->hasNotificationActiveIs(active);
}

template <class K, bool d> void ControllerKind<K, d>::GenericIf_::kivDoZombieReactors(bool zombie) {
  // Setting the same mark again does nothing, so the adapter is told only of a real change.
  if (zombie == kivMarkedForDeletion()) return;
  if (kindAdapter_) kindAdapter_->kivDoZombieReactors(zombie);
  // Sets the mark directly and does not call the base class's version, so the base part's adapter
  // is not told from here.
  kivMarkedForDeletionIs(zombie);
}

// The constructor sets kindAdapter_ and nothing here resets it, so a fully built interface can
// dereference it. While the base constructor runs, a virtual call still reaches the base version.
template <class K, bool d>
Ucd9012ControllerBase::NotifieeConst& ControllerKind<K, d>::GenericIf_::slots() const noexcept {
  return *kindAdapter_;
}

// The template bodies are in this source file, so each kind is instantiated here; a kind added to
// the .def is picked up without an edit.
#define PELMORA_KIND(Kind, kInDirectory)                                                           \
  template class ControllerKind<Kind, kInDirectory>::GenericIf_;
#include <Inventory/Ucd9012ControllerKinds.def>

} // namespace Inventory
