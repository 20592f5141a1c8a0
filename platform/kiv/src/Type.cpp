/*
 * Keeps the run-time descriptions of types and their attributes. A KivType holds its attributes in
 * two places, the ordered list attributes_ and the members of its scope_, which are searched by
 * name; the helpers here that define an attribute for a type fill both. typeNodeIs binds a
 * descriptor to its full name in one process-wide list, which typeNode searches. The _fwkType
 * functions build the framework's own descriptors on first call, and a loader object makes those
 * calls during start-up. IntrospectionReactor is told of each binding and tracks the namespace,
 * type and attribute being declared.
 */
#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>
#include <Kiv/GenericIfEntity.h>
#include <Kiv/KivAttr.h>
#include <Kiv/Reactor.h>

#include <algorithm>

namespace Kiv {

namespace {

// The type tree by full name. Types are few and never go away.
std::vector<KivType const*>& typeTree() {
  // A function-local static is ready on first use, whichever file's initializers bind a type
  // first.
  static std::vector<KivType const*> tree;
  return tree;
}

// Has to stay above gLoader, whose constructor reads it through Entity::_fwkType: objects in one
// file are initialized in the order they are defined.
KivAttr::AttrFlags const kScalarFlags{0x222143, 0x1000400};

} // namespace

// --- KivType

KivType::KivType(Name shortName, KivType*, KivType* base, KivTypeFlags const& flags)
    : Entity(shortName), base_(base), flags_(flags),
      scope_(Ptr<KivAttr>::adopt(
          new KivAttr(std::move(shortName), this, nullptr, nullptr, {}, 0, 0))) {}

KivType::~KivType() = default;

// Binding the same descriptor again under its name does nothing, while a different one under a
// taken name throws before anything is changed. The list stores plain pointers, so a bound type
// must never be destroyed.
void KivType::typeNodeIs(KivType const* type, Name const& fullName) {
  auto& tree = typeTree();
  auto it = std::find_if(tree.begin(), tree.end(),
                         [&](KivType const* t) { return t->fullName_ == fullName; });
  if (it != tree.end()) {
    if (*it == type) return;
    throwNameInUseException("type " + fullName.view() + " is bound already");
  }
  const_cast<KivType*>(type)->fullName_ = fullName;
  tree.push_back(type);
  // Comes last, so that the reactor can already find the type by its full name.
  IntrospectionReactor::global()->typeNodeBound(type);
}

KivType const* KivType::typeNode(Name const& fullName) noexcept {
  for (KivType const* t : typeTree())
    if (t->fullName_ == fullName) return t;
  return nullptr;
}

// An attribute with a known name takes over the old one's slot, so names stay unique and a
// redefinition keeps its place in the order.
void KivType::attributeQEnq(Ptr<KivAttr> const& attr) {
  for (auto& a : attributes_) {
    if (a->name() == attr->name()) {
      a = attr;
      return;
    }
  }
  attributes_.push_back(attr);
}

// Turning the flag on also gives the type one attribute "value", whose type is the enum type
// itself. The scope is checked first, so repeated calls add it once; turning the flag off leaves
// it in place.
void KivType::isEnumTypeIs(bool v) {
  isEnumType_ = v;
  if (!v || scope_->attr("value")) return;
  auto value = make<KivAttr>("value", this, this, nullptr, KivAttr::AttrFlags{}, 0, kEnumValueId);
  scope_->attrInsert(value);
  attributeQEnq(value);
}

// A type counts as its own ancestor, and a null `other` gives false because the loop ends before
// comparing a null t.
bool KivType::isA(KivType const* other) const noexcept {
  for (KivType const* t = this; t; t = t->base_)
    if (t == other) return true;
  return false;
}

Ptr<Entity> KivType::newEntity(Name const&, Dir*) const {
  throwRangeException("type " + name().view() + " cannot be built from a name");
}

Ptr<Entity> KivType::newEntity(Ptr<NboAttrLog::In> const&, PtrInterface::NotifieeConst::Kiv_BitSet,
                               U32, PtrInterface*) const {
  throwRangeException("type " + name().view() + " cannot be built from an attribute log");
}

void KivType::childAttrLogIs(Ptr<KivAttr const> const&, Ptr<PtrInterface> const&,
                             Ptr<NboAttrLog::Out> const&) const {}

namespace {
// Being noreturn lets the genericIf overloads below end without a return statement.
[[noreturn]] void noGenericIf(KivType const& t) {
  throwRangeException("type " + t.name().view() + " has no generic interface");
}
} // namespace

Ptr<GenericIf> KivType::genericIf(void const*, bool) const { noGenericIf(*this); }
Ptr<GenericIf> KivType::genericIf(GenericIf const*, bool) const { noGenericIf(*this); }
// An entity type without an interface class of its own gets the plain one;
// an object that is not such an entity gives one over no entity.
Ptr<GenericIf> KivType::genericIf(String8 const& text, bool isConst) const {
  // Checked before the text is resolved, so that a type that is no entity fails for that reason,
  // whatever the text says.
  if (!isEntity()) noGenericIf(*this);
  Ptr<Entity> const e = strepToEntity(text, this);
  return genericIf_(e.ptr(), isConst);
}
Ptr<GenericIf> KivType::genericIf_(PtrInterface* object, bool isConst) const {
  if (!isEntity()) noGenericIf(*this);
  auto* e = dynamic_cast<Entity*>(object);
  // An entity of a derived type passes isA, one of a mere base type does not. A null object goes
  // through the cast as null and ends up in the same no-entity case.
  auto gi = make<GenericIfEntity>(Ptr<Entity>(e && e->fwkType()->isA(this) ? e : nullptr), isConst);
  gi->hasNotificationActiveIs(true);
  return gi;
}

// --- KivAttr

KivAttr::KivAttr(Name name, KivType* owner, Ptr<KivType const> type, Ptr<KivType const> keyType,
                 AttrFlags const& flags, KivAttrIntrospectionFlags introspectionFlags,
                 AttributeId id)
    : Entity(std::move(name)), owner_(owner), type_(std::move(type)), keyType_(std::move(keyType)),
      flags_(flags), introspectionFlags_(introspectionFlags), id_(id) {}

KivAttr::~KivAttr() = default;

Ptr<KivAttr> KivAttr::attr(Name const& name) const noexcept {
  for (auto const& a : members_)
    if (a->name() == name) return a;
  return nullptr;
}

Ptr<KivAttr> KivAttr::attrDel(Name const& name) {
  auto it = std::find_if(members_.begin(), members_.end(),
                         [&](Ptr<KivAttr> const& a) { return a->name() == name; });
  if (it == members_.end()) return nullptr;
  // The reference is moved out before the erase, so the caller receives the attribute that was
  // removed. Only members_ changes; the owner type's attributes_ list is not touched.
  Ptr<KivAttr> gone = std::move(*it);
  members_.erase(it);
  return gone;
}

// Defines a member below this attribute, with the same owner type, and replaces a member of the
// same name. It is not added to the owner's attributes_.
Ptr<KivAttr> KivAttr::attrIs(Name name, Ptr<KivType> const& type, KivAttr* keyAttr, KivAttr*,
                             AttrFlags const& flags, AttributeId id) {
  auto a = make<KivAttr>(std::move(name), owner_, type, nullptr, flags, 0, id);
  a->keyAttr_ = keyAttr;
  attrInsert(a);
  return a;
}

void KivAttr::attrInsert(Ptr<KivAttr> const& attr) {
  for (auto& a : members_) {
    if (a->name() == attr->name()) {
      a = attr;
      return;
    }
  }
  members_.push_back(attr);
}

// Puts the copy into the derived type's scope only; inheritAttributes adds it to the ordered list
// as well.
Ptr<KivAttr> KivAttr::attrInDerivedType(Ptr<KivType> const& derived) const {
  auto copy =
      make<KivAttr>(name(), derived.ptr(), type_, keyType_, flags_, introspectionFlags_, id_);
  copy->keyAttr_ = keyAttr_;
  // Points at the first definition and never at another copy. If B derives from A and C from B,
  // C's copy leads straight to A's attribute.
  copy->original_ = original_ ? original_ : this;
  copy->memberArgNames_ = memberArgNames_;
  copy->memberArgTypes_ = memberArgTypes_;
  copy->keyAttrName_ = keyAttrName_;
  copy->keyOffset_ = keyOffset_;
  copy->memberFlags_ = memberFlags_;
  derived->scope()->attrInsert(copy);
  return copy;
}

// --- IntrospectionReactor

Ptr<IntrospectionReactor> IntrospectionReactor::global() {
  static IntrospectionReactor* reactor = new IntrospectionReactor; // lives for the process
  return reactor;
}

void IntrospectionReactor::handleNameSpace(char const* name) {
  nameSpaces_.emplace_back(name);
  trace("handleNameSpace", name);
}

void IntrospectionReactor::handleType(Ptr<KivType const> const& type, Ptr<KivType const> const&) {
  type_ = type.ptr();
  trace("handleType", type->name().string());
}

Ptr<KivAttr> IntrospectionReactor::defNoninstantiatingAttr(
    Ptr<KivType> const& owner, Name name, Ptr<KivType> const& type, Ptr<KivType> const& keyType,
    KivAttr::AttrFlags const& flags, KivAttr::KivAttrIntrospectionFlags introspectionFlags,
    AttributeId id) {
  // Traced first, because the next statement moves the name away.
  trace("defNoninstantiatingAttr", name.string());
  auto a =
      make<KivAttr>(std::move(name), owner.ptr(), type, keyType, flags, introspectionFlags, id);
  owner->scope()->attrInsert(a);
  owner->attributeQEnq(a);
  return a;
}

void IntrospectionReactor::handleAttr(Ptr<KivAttr> const& attr) {
  attr_ = attr.ptr();
  trace("handleAttr", attr->name().string());
}

void IntrospectionReactor::handleAttrContextExit() {
  attr_ = nullptr;
  trace("handleAttrContextExit", {});
}

// Closes the innermost open scope, and a type lies inside its namespaces. After namespace N and
// type T, the first exit clears T and the second pops N; with nothing open the call only leaves a
// trace.
void IntrospectionReactor::handleScopeExit() {
  if (type_) {
    trace("handleScopeExit", type_->name().string());
    type_ = nullptr;
    return;
  }
  String8 closed = nameSpaces_.empty() ? String8() : nameSpaces_.back();
  if (!nameSpaces_.empty()) nameSpaces_.pop_back();
  trace("handleScopeExit", closed);
}

String8 IntrospectionReactor::nameSpace() const {
  return nameSpaces_.empty() ? String8() : nameSpaces_.back();
}

void IntrospectionReactor::pointerAccess(void const*) { trace("forcePointerAccessH", {}); }

void forcePointerAccessH(void const* address) {
  IntrospectionReactor::global()->pointerAccess(address);
}

// --- Descriptors of the framework's own types

namespace TypeSetup {

// The name is bound before the base learns of the new type, so a name conflict throws with the
// base's list unchanged. A null base makes a root type.
KivType* newType(char const* shortName, char const* fullName, KivType* base) {
  auto* t = new KivType(shortName, nullptr, base, {}); // never released
  KivType::typeNodeIs(t, fullName);
  if (base) base->derivedTypeQEnq(t);
  return t;
}

Ptr<KivAttr> attr(KivType* owner, char const* name, KivType const* type, AttributeId id,
                  KivType const* keyType) {
  auto a = make<KivAttr>(name, owner, type, keyType, kScalarFlags, 2, id);
  owner->scope()->attrInsert(a);
  owner->attributeQEnq(a);
  return a;
}

// Needs a type with a base. Call it before adding the type's own attributes: a later one of the
// same name then replaces the inherited copy, whereas the other way round the copy would replace
// it.
void inheritAttributes(KivType* derived) {
  for (auto const& a : derived->base()->attributes())
    derived->attributeQEnq(a->attrInDerivedType(derived));
}

} // namespace TypeSetup

namespace {

// A builtin's descriptor, whose factories wrap its values.
template <class T> KivType* builtin(char const* shortName, char const* fullName) {
  // Each call makes a new descriptor, so a second call for the same full name would throw in
  // typeNodeIs. The static in each _fwkType function keeps it to one.
  auto* t = new GenericIfValueType<T>(shortName, nullptr, nullptr, {}); // never released
  KivType::typeNodeIs(t, fullName);
  t->sizeIs(sizeof(T));
  t->isValueIs(true);
  return t;
}

} // namespace

template <> KivType* Builtin<bool>::_fwkType() {
  static KivType* t = builtin<bool>("bool", "bool");
  return t;
}
template <> KivType* Builtin<U8>::_fwkType() {
  static KivType* t = builtin<U8>("U8", "U8");
  return t;
}
template <> KivType* Builtin<U16>::_fwkType() {
  static KivType* t = builtin<U16>("U16", "U16");
  return t;
}
template <> KivType* Builtin<U32>::_fwkType() {
  static KivType* t = builtin<U32>("U32", "U32");
  return t;
}
template <> KivType* Builtin<String8>::_fwkType() {
  static KivType* t = builtin<String8>("String8", "Kiv::String8");
  return t;
}

KivType* Name::_fwkType() {
  static KivType* t = builtin<Name>("Name", "Kiv::Name");
  return t;
}

KivType const* PtrInterface::fwkType() const { return _fwkType(); }

KivType* PtrInterface::_fwkType() {
  static KivType* t = TypeSetup::newType("PtrInterface", "Kiv::PtrInterface", nullptr);
  return t;
}

KivType const* Entity::fwkType() const { return _fwkType(); }

KivType* Entity::_fwkType() {
  // The lambda runs once, and callers get the pointer only after the size, the entity flag and all
  // three attributes are set. Asking for the base here builds PtrInterface first if need be.
  static KivType* t = [] {
    KivType* e = TypeSetup::newType("Entity", "Kiv::Entity", PtrInterface::_fwkType());
    e->sizeIs(sizeof(Entity));
    e->isEntityIs(true);
    TypeSetup::attr(e, "name", Name::_fwkType(), nameId);
    TypeSetup::attr(e, "kivNboAttrLogSaForMsgChannel", Builtin<U32>::_fwkType(),
                    kivNboAttrLogSaForMsgChannelId);
    TypeSetup::attr(e, "kivHasAttrLogInterface", Builtin<bool>::_fwkType(),
                    kivHasAttrLogInterfaceId);
    return e;
  }();
  return t;
}

namespace {

// Binds the framework's own types while the library loads, as the model
// binds its types: a client finds each by name, the argument list's among
// them, before anything has asked for its descriptor.
struct Loader {
  // The order of these calls is free, since each function builds whatever it depends on and a
  // repeated call just returns the existing descriptor.
  Loader() {
    PtrInterface::_fwkType();
    Entity::_fwkType();
    Name::_fwkType();
    Builtin<bool>::_fwkType();
    Builtin<U8>::_fwkType();
    Builtin<U16>::_fwkType();
    Builtin<U32>::_fwkType();
    Builtin<String8>::_fwkType();
    GenericIf::List::_fwkType();
  }
} const gLoader;

} // namespace

} // namespace Kiv
