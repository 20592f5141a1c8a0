#include <Kiv/GenericIfEntity.h>
#include <Kiv/KivAttr.h>

namespace Kiv {

// ---- the levels below an interface's own class

AttributeId GenericIfLevel::View::attributeId(String8 const& name) const {
  for (GenericIfLevel const* l = level_; l; l = l->base)
    if (KivAttr const* a = l->type()->scope()->attr(Name(name.view())).ptr()) return a->id();
  // The qualified call matters: an unqualified one would pick GenericIfEntity's own lookup, which
  // comes back through this View without end.
  return gi_.GenericIf::attributeId(name);
}

// Below the last level: the attributes every entity has, both read only,
// then every id unknown.
Ptr<GenericIf> GenericIfLevel::View::attributeOp(GenericIf::AttributeOp const& op,
                                                 Ptr<GenericIf const> const& index,
                                                 Ptr<GenericIf> const& value) const {
  // The level gets a View of its base, through which it can hand on an id it does not know. With
  // levels C over B, C gets a View of B, and B one with a null level, which continues below.
  if (level_) return level_->op(gi_, View(gi_, level_->base), op, index, value);
  switch (op.attributeId) {
    case Entity::nameId:
      return gi_.valueOp<Name>(
          op, "name", index, value, [this] { return gi_.validObj().name(); }, nullptr);
    case Entity::kivHasAttrLogInterfaceId:
      return gi_.valueOp<bool>(
          op, "kivHasAttrLogInterface", index, value,
          [this] { return gi_.validObj().kivHasAttrLogInterface(); }, nullptr);
  }
  return gi_.GenericIf::attributeOp(op, index, value);
}

GenericIf::AttributeIteratorConst
GenericIfLevel::View::attributeIteratorConst(AttributeId id) const {
  return gi_.GenericIf::attributeIteratorConst(id);
}

GenericIf::AttributeIteratorConst
GenericIfLevel::View::attributeIteratorKeyConst(AttributeId id,
                                                Ptr<GenericIf const> const& key) const {
  return gi_.GenericIf::attributeIteratorKeyConst(id, key);
}

// ---- GenericIfEntity

GenericIfEntity::GenericIfEntity(Ptr<Entity> const& entity, bool isConst) : GenericIf(isConst) {
  // The base constructor turned registration on; it is off again before the notifier is set, and
  // clone turns notification on itself.
  isRegisteredNotifieeIs(false);
  notifierIs(entity);
}

GenericIfEntity::~GenericIfEntity() = default;

Entity& GenericIfEntity::validObj() const {
  Entity* const e = obj();
  if (!e)
    throwRangeException("null ValidPtr", format("this generic interface of %s holds no entity",
                                                errorName(type()).c_str()));
  return *e;
}

KivType const* GenericIfEntity::type() const {
  Entity const* e = obj();
  // Without an entity the plain Entity type is used, so callers can follow the result without a
  // null check.
  return e ? e->fwkType() : Entity::_fwkType();
}

void const* GenericIfEntity::voidPtrIs(KivType const* t) const {
  if (t && type()->isA(t)) return obj();
  throwTypeException(typeName());
}

AttributeId GenericIfEntity::attributeId(String8 const& name) const {
  if (KivAttr const* a = type()->scope()->attr(Name(name.view())).ptr()) return a->id();
  return baseGenericIf().attributeId(name);
}

Ptr<GenericIf> GenericIfEntity::attributeOp(AttributeOp const& op,
                                            Ptr<GenericIf const> const& index,
                                            Ptr<GenericIf> const& value) {
  // Checked once here, before the levels, since View::attributeOp does not look at constness.
  if (op.modifies() && isConst()) throwConstException("attempting to modify a const instance");
  return baseGenericIf().attributeOp(op, index, value);
}

GenericIf::AttributeIteratorConst GenericIfEntity::attributeIteratorConst(AttributeId id) const {
  return baseGenericIf().attributeIteratorConst(id);
}

GenericIf::AttributeIteratorConst
GenericIfEntity::attributeIteratorKeyConst(AttributeId id, Ptr<GenericIf const> const& key) const {
  return baseGenericIf().attributeIteratorKeyConst(id, key);
}

String8 GenericIfEntity::strRep() const { return valueToStrep(obj()); }

Ptr<GenericIf> GenericIfEntity::clone() {
  auto c = make<GenericIfEntity>(Ptr<Entity>(obj()), isConst());
  c->hasNotificationActiveIs(true);
  return c;
}

GenericIfLevel const* GenericIfEntity::baseLevel() const noexcept {
  Entity const* e = obj();
  return e ? e->fwkType()->genericIfLevel() : nullptr;
}

GenericIf::List GenericIfEntity::argListOf(Ptr<GenericIf> const& value) {
  if (!dynamic_cast<List_ const*>(value.ptr()))
    throwTypeException("Kiv::GenericIf::List_",
                       format("expected an argument list, given %s",
                              value ? errorName(value->type()).c_str() : "none"));
  return *static_cast<List const*>(value->voidPtrIs(List::_fwkType()));
}

// An id that has a row delivers that row alone. Another id goes to the base handler; -1 and -2
// then also deliver each row in table order, with keyless set just for -2.
void GenericIfEntity::deliverPending(ActivityConfig* cfg, std::span<DeliveryRow const> rows) {
  AttributeId const id = kivPendingAttributeId();
  kivPendingAttributeIdIs(0);
  ActivitySm* const sm = actsm();
  auto deliver = [&](DeliveryRow const& row, bool keyless) {
    if (row.collection)
      deliverCollection(row.id, keyless);
    else
      scalarChanged(row.id);
  };
  for (DeliveryRow const& row : rows)
    if (row.id == id) return deliver(row, false);
  // Put back because the base handler has yet to deal with this id.
  kivPendingAttributeIdIs(id);
  GenericIf::handleNotification(cfg);
  if (id != -1 && id != -2) return;
  for (DeliveryRow const& row : rows) {
    redispatch(sm);
    deliver(row, id == -2);
  }
}

void GenericIfEntity::deliverCollection(AttributeId, bool) {}

// ---- text forms of entity references

namespace {
std::function<Ptr<Entity>(String8 const&)>& resolver() {
  static std::function<Ptr<Entity>(String8 const&)> r;
  return r;
}
} // namespace

String8 valueToStrep(Entity const* entity) {
  return entity ? valueToStrep(entity->fullName()) : String8("None");
}

void entityResolverIs(std::function<Ptr<Entity>(String8 const&)> r) { resolver() = std::move(r); }

Ptr<Entity> sequenceToValueOfPtr(TextIterator& it, TextIterator const& end, KivType const* type) {
  TextIterator const start = it;
  needString(it, end, " ");
  // Matches on a copy, so a failed match consumes nothing: Nope stops after two characters and is
  // then read as a name.
  TextIterator p = it;
  for (char c : std::string_view("None")) {
    if (p == end || *p != c) break;
    ++p;
  }
  if (p - it == 4) {
    it = p;
    return nullptr;
  }
  String8 const name = sequenceToValue(it, end, static_cast<String8*>(nullptr));
  // With no resolver set the result is null, the same as for None.
  Ptr<Entity> e = resolver() ? resolver()(name) : nullptr;
  if (e && type && !e->fwkType()->isA(type)) {
    // Restores the position from before the skipped blanks, so a caller that catches the exception
    // finds the text unread.
    it = start;
    cannotConvert(valueToStrep(name), type);
  }
  return e;
}

Ptr<Entity> strepToEntity(String8 const& text, KivType const* type) {
  return strepToValueWith(text, [type](TextIterator& it, TextIterator const& end) {
    return sequenceToValueOfPtr(it, end, type);
  });
}

void cannotConvert(String8 const& text, KivType const* type) {
  throwRangeException(format("cannot convert %s to %s", std::string(text.view()).c_str(),
                             type ? std::string(type->fullName().view()).c_str() : "?"));
}

} // namespace Kiv
