/*
 * Lets generic clients read, compare, set, print and build the inventory's small values, two enums
 * and four field records, without knowing their C++ types. A type's descriptor turns a raw
 * pointer, a text or, for a record, an argument list into a wrapper, and the wrapper's attributeOp
 * then works on its own value_. A record's ids and the order of its arguments both come from the
 * position of each entry in its ValueFields tuple, so reordering that tuple changes the interface.
 * Wrappers made here have notification switched on before they are returned.
 */
#include "ValueFields.h"

#include <Inventory/CauseGenericIf.h>
#include <Inventory/Types.h>
#include <Kiv/Builtin.h>
#include <Kiv/KivAttr.h>

namespace Inventory {

namespace {

using Kiv::AttributeId;
using Kiv::GenericIf;
using Kiv::Ptr;
using AttributeOp = GenericIf::AttributeOp;

// The descriptor of a field's type, which also wraps its values.
template <class T> Kiv::KivType const* fieldType() {
  // An enum can have no static member function, so the two enums get their descriptors from free
  // functions; any other field type, such as U32 or bool, needs a Kiv::Builtin for it.
  if constexpr (std::is_same_v<T, CauseType>)
    return _fwkType_CauseType();
  else if constexpr (std::is_same_v<T, ReloadCauses>)
    return _fwkType_ReloadCauses();
  else
    return Kiv::Builtin<T>::_fwkType();
}

// The value crosses as an untyped pointer, so T must be exactly the type the descriptor stands
// for; taking the descriptor from fieldType<T>() keeps the two in step.
template <class T> Ptr<GenericIf> wrap(T const& v, bool isConst) {
  return fieldType<T>()->genericIf(static_cast<void const*>(&v), isConst);
}

// Returns its argument so that a factory can make and activate a wrapper in one return expression.
template <class Self> Ptr<Self> switchedOn(Ptr<Self> gi) {
  gi->hasNotificationActiveIs(true);
  return gi;
}

// A field's id: its place in its table, from 2 on.
constexpr AttributeId kFirstField = 2;

} // namespace

// ---- the enums

template <class Self, class E>
void const* EnumGenericIf<Self, E>::voidPtrIs(Kiv::KivType const* t) const {
  // Descriptors are compared by address. The caller casts the pointer back to the type it asked
  // for, so any other descriptor has to end in the throw.
  if (t == type()) return &value_;
  throwTypeException(Self::kShortName);
}

template <class Self, class E>
AttributeId EnumGenericIf<Self, E>::attributeId(Kiv::String8 const& name) const {
  // Only the pseudo-attribute: an enumerator's name is no attribute.
  return name.view() == "value" ? Kiv::KivType::kEnumValueId : GenericIf::attributeId(name);
}

template <class Self, class E>
Ptr<GenericIf> EnumGenericIf<Self, E>::attributeOp(AttributeOp const& op,
                                                   Ptr<GenericIf const> const&,
                                                   Ptr<GenericIf> const&) {
  // A const wrapper refuses every write, as every const interface does.
  if (op.modifies() && isConst()) throwConstException("attempting to modify a const instance");
  if (op.attributeId != static_cast<Kiv::U32>(Kiv::KivType::kEnumValueId))
    throwUnknownAttrException(Self::kShortName);
  // Any read of `value` is a modifiable copy; this wrapper never changes.
  return switchedOn(Kiv::make<Self>(value_, false));
}

template <class Self, class E> Kiv::String8 EnumGenericIf<Self, E>::strRep() const {
  return valueToStrep(value_);
}

// A clone keeps this wrapper's constness, whereas reading `value` gives a modifiable wrapper even
// from a const one.
template <class Self, class E> Ptr<GenericIf> EnumGenericIf<Self, E>::clone() {
  return switchedOn(Kiv::make<Self>(value_, isConst()));
}

Kiv::KivType const* CauseType_GenericIf_::type() const { return _fwkType_CauseType(); }
Kiv::KivType const* ReloadCauses_GenericIf_::type() const { return _fwkType_ReloadCauses(); }

// The member definitions are in this source file, so other files can link only against the types
// instantiated here; a further enum needs its own line.
template class EnumGenericIf<CauseType_GenericIf_, CauseType>;
template class EnumGenericIf<ReloadCauses_GenericIf_, ReloadCauses>;

// ---- the value types

template <class V> Kiv::KivType const* ValueGenericIf<V>::type() const { return V::_fwkType(); }

template <class V> void const* ValueGenericIf<V>::voidPtrIs(Kiv::KivType const* t) const {
  if (t == type()) return &value_;
  throwTypeException(Kiv::String8(ValueFields<V>::name));
}

// The type's own table is asked first, so a field hides a framework attribute of the same name.
template <class V> AttributeId ValueGenericIf<V>::attributeId(Kiv::String8 const& name) const {
  if (Kiv::KivAttr const* a = type()->scope()->attr(Kiv::Name(name.view())).ptr()) return a->id();
  return GenericIf::attributeId(name);
}

template <class V>
Ptr<GenericIf> ValueGenericIf<V>::attributeOp(AttributeOp const& op,
                                              Ptr<GenericIf const> const& index,
                                              Ptr<GenericIf> const& value) {
  // Before the attribute is looked at.
  if (op.modifies() && isConst()) throwConstException("attempting to modify a const instance");
  // Attribute 0 with opEquals compares the value as a whole. The right-hand operand arrives in
  // index, not in value.
  if (op.attributeId == 0 && op.opId == AttributeOp::opEquals) {
    bool const equal =
        *static_cast<V const*>(argumentOf(index.ptr(), type(), "kivOpArg")) == value_;
    return wrap(equal, isConst());
  }
  Ptr<GenericIf> result;
  // A set leaves result null, so result can't tell whether a field took the op. Without this flag
  // a finished set would go on to the base attributeOp.
  bool handled = false;
  std::size_t i = 0;
  // Called for each table entry in turn, with i as the entry's position: entry 3 gets id 2 + 3 =
  // 5, which in Cause is isRemoteId.
  auto const field = [&](auto const& f) {
    AttributeId const id = kFirstField + static_cast<AttributeId>(i);
    // The first kArgs entries are the constructor arguments and can only be read; a set is
    // accepted from position kArgs on. i must advance before the early return below, or the
    // entries after a skipped one would get wrong ids.
    bool const settable = i++ >= ValueFields<V>::kArgs;
    if (handled || static_cast<Kiv::U32>(id) != op.attributeId) return;
    handled = true;
    Kiv::String8 const name(f.name);
    if (index) throwBadIndexAttrException(name);
    using T = typename std::remove_cvref_t<decltype(f)>::Type;
    if (op.opId == AttributeOp::opGet) {
      result = wrap(value_.*f.member, isConst());
      return;
    }
    // Reached by everything but a get, so this refuses both other operations and a set of a
    // constructor argument.
    if (op.opId != AttributeOp::opSet || !settable)
      throwOpNotSupportedException(name, op.opId, false);
    value_.*f.member = *static_cast<T const*>(argumentOf(value.ptr(), fieldType<T>(), name));
  };
  // The comma fold runs left to right, which the count in i depends on. It can't stop early, hence
  // the test of handled inside.
  std::apply([&](auto const&... f) { (field(f), ...); }, ValueFields<V>::fields);
  if (handled) return result;
  return GenericIf::attributeOp(op, index, value);
}

template <class V> Kiv::String8 ValueGenericIf<V>::strRep() const { return valueToStrep(value_); }

template <class V> Ptr<GenericIf> ValueGenericIf<V>::clone() {
  return GenericIf_Is(value_, isConst());
}

template <class V>
Ptr<typename V::GenericIf_> ValueGenericIf<V>::GenericIf_Is(V const& value, bool isConst) {
  return switchedOn(Kiv::make<typename V::GenericIf_>(value, isConst));
}

template <class V>
Ptr<GenericIf> ValueGenericIf<V>::genericIfListConstructor(Ptr<GenericIf const> const& list) {
  // The cast of a null pointer is null, so a missing list and an argument of another type end in
  // the same throw; only the message tells them apart.
  auto const* l = dynamic_cast<GenericIf::List_ const*>(list.ptr());
  if (!l)
    throwTypeException("Kiv::GenericIf::List_",
                       Kiv::format("expected an argument list, given %s",
                                   list ? errorName(list->type()).c_str() : "none"));
  // A copy: the caller's list is left as it was.
  GenericIf::List const args =
      *static_cast<GenericIf::List const*>(l->voidPtrIs(GenericIf::List::_fwkType()));
  V v;
  // No arguments at all means the default value. One or more means that all kArgs are expected:
  // with kArgs of 3 and two elements, the third field is looked up with a null argument.
  if (args.empty()) return GenericIf_Is(v, false);
  std::size_t i = 0;
  auto const arg = [&](auto const& f) {
    // Fields past the constructor arguments keep the defaults v was built with.
    if (i >= ValueFields<V>::kArgs) return;
    using T = typename std::remove_cvref_t<decltype(f)>::Type;
    // The conditional yields a temporary Ptr; binding it to a const reference keeps it alive until
    // the lambda returns, so element.ptr() stays usable below.
    Ptr<GenericIf> const& element = i < args.size() ? args[i] : nullptr;
    ++i;
    v.*f.member =
        *static_cast<T const*>(argumentOf(element.ptr(), fieldType<T>(), Kiv::String8(f.name)));
  };
  std::apply([&](auto const&... f) { (arg(f), ...); }, ValueFields<V>::fields);
  // Tested after the conversions, so a wrong argument among the first kArgs is reported before a
  // surplus one.
  if (args.size() > ValueFields<V>::kArgs)
    throwUnknownArgException(Kiv::String8(ValueFields<V>::name));
  return GenericIf_Is(v, false);
}

template class ValueGenericIf<Cause>;
template class ValueGenericIf<PsocCause>;
template class ValueGenericIf<PageFaultCause>;
template class ValueGenericIf<ExternalVoltageRail>;

// ---- the descriptors' factories

namespace {

// A null pointer asks for the default, E{}, which is the enum's zero value.
template <class Gi, class E> Ptr<GenericIf> enumValue(void const* value, bool isConst) {
  return switchedOn(Kiv::make<Gi>(value ? *static_cast<E const*>(value) : E{}, isConst));
}

// A quoted name, or a bare one.
template <class Gi, class E>
Ptr<GenericIf> enumText(Kiv::String8 const& text, bool isConst, E (*instance)(Kiv::String8)) {
  E const v =
      Kiv::strepToValueWith(text, [instance](Kiv::TextIterator& it, Kiv::TextIterator const& end) {
        return instance(Kiv::sequenceToName(it, end));
      });
  return switchedOn(Kiv::make<Gi>(v, isConst));
}

// Each enum's interface class and text parser, by the names the model
// gives them.
template <class E> struct EnumGenericIfOf;
// Token pasting ties each enum to its names: CauseType gives CauseType_GenericIf_ and
// CauseTypeInstance. The macro is defined anew further down, which relies on the .def undefining
// it after use.
#define PELMORA_ENUM_TYPE(E)                                                                       \
  template <> struct EnumGenericIfOf<E> {                                                          \
    using type = E##_GenericIf_;                                                                   \
    static E instance(Kiv::String8 s) { return E##Instance(std::move(s)); }                        \
  };
#include <Inventory/ModelTypes.def>

} // namespace

template <class E> Ptr<GenericIf> EnumType<E>::genericIf(void const* value, bool isConst) const {
  return enumValue<typename EnumGenericIfOf<E>::type, E>(value, isConst);
}
template <class E>
Ptr<GenericIf> EnumType<E>::genericIf(Kiv::String8 const& text, bool isConst) const {
  return enumText<typename EnumGenericIfOf<E>::type, E>(text, isConst,
                                                        &EnumGenericIfOf<E>::instance);
}

template <class V> Ptr<GenericIf> ValueType<V>::genericIf(void const* value, bool isConst) const {
  return V::GenericIf_::GenericIf_Is(value ? *static_cast<V const*>(value) : V(), isConst);
}
template <class V>
Ptr<GenericIf> ValueType<V>::genericIf(Kiv::String8 const& text, bool isConst) const {
  return V::GenericIf_::GenericIf_Is(Kiv::strepToValue<V>(text), isConst);
}
// The const flag is unnamed because it has no effect: a value built from a list is modifiable.
template <class V> Ptr<GenericIf> ValueType<V>::genericIf(GenericIf const* list, bool) const {
  return V::GenericIf_::genericIfListConstructor(Ptr<GenericIf const>(list));
}

#define PELMORA_ENUM_TYPE(E) template class EnumType<E>;
#define PELMORA_VALUE_TYPE(V) template class ValueType<V>;
#include <Inventory/ModelTypes.def>

} // namespace Inventory
