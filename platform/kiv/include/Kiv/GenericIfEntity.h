// The generic interface of an entity: what every entity type's interface
// stands on, and the plain interface of entity types without one.
#pragma once

#include <Kiv/GenericIf.h>
#include <Kiv/HashMap.h>
#include <Kiv/ReactorAdapter.h>

#include <functional>
#include <span>
#include <type_traits>

namespace Kiv {

class GenericIfEntity;

// One level of an entity type's chain that has no interface class of its
// own (a sibling library's type): `op` answers the level's own attribute
// ids and hands every other to `next`, the level below; names are looked
// up in the attribute table of `type()`.
struct GenericIfLevel {
  class View;
  using Op = Ptr<GenericIf> (*)(GenericIfEntity& gi, View const& next,
                                GenericIf::AttributeOp const& op, Ptr<GenericIf const> const& index,
                                Ptr<GenericIf> const& value);
  KivType* (*type)();
  Op op;
  GenericIfLevel const* base;
};

// An entity's interface seen as one level of its type chain: what
// baseGenericIf() gives. Below the last level it answers as the framework's
// base interface: the entity's name (130) and whether it has an
// attribute-log interface (154), both read only; every other id unknown.
class GenericIfLevel::View {
public:
  View(GenericIfEntity& gi, GenericIfLevel const* level) noexcept : gi_(gi), level_(level) {}

  AttributeId attributeId(String8 const& name) const;
  Ptr<GenericIf> attributeOp(GenericIf::AttributeOp const& op, Ptr<GenericIf const> const& index,
                             Ptr<GenericIf> const& value) const;
  GenericIf::AttributeIteratorConst attributeIteratorConst(AttributeId id) const;
  GenericIf::AttributeIteratorConst
  attributeIteratorKeyConst(AttributeId id, Ptr<GenericIf const> const& key) const;

private:
  GenericIfEntity& gi_;
  GenericIfLevel const* level_;
};

// Base of the generic interface of an entity, and the plain interface of
// an entity type with no interface class of its own. The entity, held by a
// count, is the interface's notifier; the interface itself is never a
// registered observer (an entity type's interface registers its adapters).
// An interface over no entity refuses its own attributes and iterators
// with "null ValidPtr".
class GenericIfEntity : public GenericIf {
public:
  GenericIfEntity(Ptr<Entity> const& entity, bool isConst);
  ~GenericIfEntity() override;

  // The entity, or null for an interface over none.
  Entity* obj() const noexcept {
    return const_cast<Entity*>(static_cast<Entity const*>(notifier()));
  }
  // The entity; the range error "null ValidPtr" over none.
  Entity& validObj() const;

  // The entity's type (Kiv::Entity over none).
  KivType const* type() const override;
  // The entity when `type` is the interface's type or one of its bases.
  void const* voidPtrIs(KivType const* type) const override;
  // In the table of type(), else the base levels'.
  AttributeId attributeId(String8 const& name) const override;
  Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                             Ptr<GenericIf> const& value) override;
  AttributeIteratorConst attributeIteratorConst(AttributeId id) const override;
  AttributeIteratorConst attributeIteratorKeyConst(AttributeId id,
                                                   Ptr<GenericIf const> const& key) const override;
  // None, or the entity's quoted full name.
  String8 strRep() const override;
  Ptr<GenericIf> clone() override;

  // The same interface seen as the levels below its own class.
  GenericIfLevel::View baseGenericIf() noexcept { return {*this, baseLevel()}; }
  GenericIfLevel::View baseGenericIf() const noexcept {
    return {const_cast<GenericIfEntity&>(*this), baseLevel()};
  }
  // The first of those levels; a plain interface has its entity type's.
  virtual GenericIfLevel const* baseLevel() const noexcept;

  // ---- the shared pieces of the entity types' interfaces

  // One operation on scalar attribute `name` of type T (a value, or a
  // `Ptr<X>` reference): opGet wraps `get()`, opSet calls `set` (a null
  // pointer: read only); an index is refused whatever the code.
  template <class T, class Get, class Set>
  Ptr<GenericIf> valueOp(AttributeOp const& op, char const* name, Ptr<GenericIf const> const& index,
                         Ptr<GenericIf> const& value, Get const& get, Set const& set);
  // A value wrapped with this interface's const flag; an entity through its
  // own descriptor.
  template <class T> Ptr<GenericIf> wrapValue(T const& v) const;
  // The T an argument holds; null: the type error `name`.
  template <class T> static T argOf(GenericIf const* arg, char const* name);
  // A copy of the argument list `value` holds; else the type error
  // "Kiv::GenericIf::List_".
  static List argListOf(Ptr<GenericIf> const& value);

  // The key an index holds; null: the type error `keyName`.
  template <class K> static K indexKey(Ptr<GenericIf const> const& index, char const* keyName) {
    return argOf<K>(index.ptr(), keyName);
  }
  // One operation on collection `name` (keys K, `keyName` in errors) held
  // in `map`: opGet `get(key)`, the counts from the map, opHasKey without
  // an access, opSet `set(index, value)` (which takes its arguments apart
  // itself), opDel `del(key)`.
  template <class K, class Map, class Get, class Set, class Del>
  Ptr<GenericIf> collectionOp(AttributeOp const& op, char const* name, char const* keyName,
                              Ptr<GenericIf const> const& index, Ptr<GenericIf> const& value,
                              Map const& map, Get const& get, Set const& set, Del const& del);

  // Deferred delivery over the attributes of the type chain in declaration
  // order: the pending id's attribute, or every one (-1, -2) with a
  // redispatch before each; any other id is the framework's.
  struct DeliveryRow {
    AttributeId id;
    bool collection;
  };
  void deliverPending(ActivityConfig* cfg, std::span<DeliveryRow const> rows);
  // Delivers collection `id` from its pending slot.
  virtual void deliverCollection(AttributeId id, bool keyless);

  // Iterators over a map of the entity: at its first member, or exactly at
  // `key` (at its end when the key is absent). The cursor holds the entity.
  template <class Map> AttributeIteratorConst mapIterator(AttributeId id, Map const& map) const;
  template <class Map>
  AttributeIteratorConst mapIteratorAt(AttributeId id, Map const& map,
                                       typename Map::key_type const& key) const;
};

// The frame of an entity type's interface `Self` over an `E`: its adapter
// (`Self::GenericIf_Adapter_`), an observer of the entity that forwards
// each change to the interface (Kiv/ReactorAdapter.h), is built with it and
// registered on the entity in its place; the interface counts the entity
// and the adapter, the adapter neither. Switching and zombie marking pass
// to the adapter.
// Self's constructor attaches it (attachEntity): only then is it a Self.
template <class Self, class E> class GenericIfFrame : public GenericIfEntity {
public:
  explicit GenericIfFrame(bool isConst) : GenericIfEntity(nullptr, isConst) {}
  ~GenericIfFrame() override {
    isWeakReferenceIs(false);
    if (auto* a = interfaceAdapter()) {
      a->isRegisteredNotifieeIs(false);
      a->notifierIs(nullptr);
      a->kivReactorAdapterIs(nullptr);
    }
  }

  E* obj() const noexcept { return static_cast<E*>(GenericIfEntity::obj()); }
  // The entity; the range error "null ValidPtr" over none.
  E& validObj() const { return static_cast<E&>(GenericIfEntity::validObj()); }
  auto* interfaceAdapter() const noexcept {
    return static_cast<typename Self::GenericIf_Adapter_*>(adapter_.ptr());
  }

  // The adapter moves to `n` first; the interface stays unregistered.
  void notifierIs(Ptr<PtrInterface const> const& n) override {
    if (adapter_) adapter_->notifierIs(n);
    GenericIfEntity::notifierIs(n);
    isRegisteredNotifieeIs(false);
  }
  void hasNotificationActiveIs(bool active) override {
    if (active == hasNotificationActive()) return;
    GenericIfEntity::hasNotificationActiveIs(active);
    if (adapter_) adapter_->hasNotificationActiveIs(active);
  }
  void kivDoZombieReactors(bool zombie) override {
    if (zombie == kivMarkedForDeletion()) return;
    if (auto* a = interfaceAdapter()) a->kivDoZombieReactors(zombie);
    kivMarkedForDeletionIs(zombie);
  }

protected:
  // Builds the adapter over `entity` for `self`, and the interface's own
  // notifier; the interface stays unregistered.
  void attachEntity(Ptr<E> const& entity, Self* self) {
    adapter_ = Self::GenericIf_Adapter_::GenericIf_Adapter_Is(entity, Ptr<Self>(self));
    isRegisteredNotifieeIs(false);
    GenericIfFrame::notifierIs(entity);
  }

private:
  Ptr<PtrInterface::NotifieeConst> adapter_;
};

// The adapter of an entity type's interface: `Base` is the entity level's
// forwarding over a ReactorAdapter aimed at the interface.
template <class Self, class Base, class E, class Owner> class GenericIfAdapter : public Base {
public:
  GenericIfAdapter(Ptr<E> const& entity, Ptr<Owner> const& owner) : Base(entity, owner.ptr()) {}
  // A new adapter of `entity` for `owner`, switched on.
  static Ptr<Self> GenericIf_Adapter_Is(Ptr<E> const& entity, Ptr<Owner> const& owner) {
    auto a = make<Self>(entity, owner);
    a->hasNotificationActiveIs(true);
    return a;
  }
  Ptr<Owner> kivReactorAdapterCounted() const { return Ptr<Owner>(this->kivReactorAdapter()); }
};

// The descriptor factories of an entity type whose interface class is
// `GI` over an `E`: any object that is no E gives an interface over none.
template <class GI, class E> Ptr<GenericIf> genericIfOfEntity(PtrInterface* object, bool isConst) {
  auto gi = make<GI>(Ptr<E>(dynamic_cast<E*>(object)), isConst);
  gi->hasNotificationActiveIs(true);
  return gi;
}
template <class GI, class E> Ptr<GenericIf> genericIfOfEntity(String8 const& text, bool isConst);

// A cursor over a framework map, holding the entity that owns the map.
template <class Map> class GenericIfMapCursor final : public GenericIf::Cursor {
public:
  GenericIfMapCursor(Ptr<PtrInterface const> owner, typename Map::IteratorConst it) noexcept
      : owner_(std::move(owner)), it_(std::move(it)) {}

  bool nonNull() const noexcept override { return bool(it_); }
  Ptr<GenericIf> obj(GenericIf const& gi) const override {
    if (!it_) return nullptr;
    using T = typename Map::element_type;
    if constexpr (std::is_base_of_v<Entity, T>)
      return KivType::genericIf(const_cast<T*>(it_.ptr()), gi.isConst());
    else {
      auto const& v = it_->value();
      return KivTypeOf<std::decay_t<decltype(v)>>::get()->genericIf(static_cast<void const*>(&v),
                                                                    gi.isConst());
    }
  }
  Ptr<GenericIf> key() const override {
    if (!it_) return nullptr;
    typename Map::key_type const k = static_cast<typename Map::member_type const&>(*it_).fwkKey();
    return KivTypeOf<typename Map::key_type>::get()->genericIf(static_cast<void const*>(&k), true);
  }
  void inc() noexcept override {
    if (it_) it_.advance();
  }
  std::unique_ptr<GenericIf::Cursor> clone() const override {
    return std::make_unique<GenericIfMapCursor>(*this);
  }

private:
  Ptr<PtrInterface const> owner_;
  typename Map::IteratorConst it_;
};

// ---- text forms of entity references

// None, or the entity's quoted full name.
String8 valueToStrep(Entity const* entity);
// Finds an entity by full name for the text forms; none installed: every
// name names no entity.
void entityResolverIs(std::function<Ptr<Entity>(String8 const& fullName)> resolver);
// Reads a reference to an entity of `type`: None, or a quoted full name
// (null when it names no entity); an entity of another type is the
// cannot-convert error.
Ptr<Entity> sequenceToValueOfPtr(TextIterator& it, TextIterator const& end, KivType const* type);
// A whole text as such a reference; text left over is the junk error.
Ptr<Entity> strepToEntity(String8 const& text, KivType const* type);
// The range error for text that is no reference to a `type`.
[[noreturn]] void cannotConvert(String8 const& text, KivType const* type);

// ---- templates

template <class GI, class E> Ptr<GenericIf> genericIfOfEntity(String8 const& text, bool isConst) {
  Ptr<Entity> const e = strepToEntity(text, E::_fwkType());
  return genericIfOfEntity<GI, E>(e.ptr(), isConst);
}

template <class T> Ptr<GenericIf> GenericIfEntity::wrapValue(T const& v) const {
  if constexpr (requires { v.ptr(); })
    return KivType::genericIf(const_cast<PtrInterface*>(static_cast<PtrInterface const*>(v.ptr())),
                              isConst());
  else
    return KivTypeOf<T>::get()->genericIf(static_cast<void const*>(&v), isConst());
}

template <class T> T GenericIfEntity::argOf(GenericIf const* arg, char const* name) {
  return *static_cast<T const*>(argumentOf(arg, KivTypeOf<T>::get(), name));
}

template <class T, class Get, class Set>
Ptr<GenericIf>
GenericIfEntity::valueOp(AttributeOp const& op, char const* name, Ptr<GenericIf const> const& index,
                         Ptr<GenericIf> const& value, Get const& get, Set const& set) {
  if (index) throwBadIndexAttrException(name);
  if (op.opId == AttributeOp::opGet) return wrapValue(get());
  if constexpr (!std::is_null_pointer_v<Set>) {
    if (op.opId == AttributeOp::opSet) {
      if constexpr (requires { typename T::element_type; }) {
        // A reference: null clears it.
        using X = typename T::element_type;
        X* const x =
            value ? static_cast<X*>(const_cast<void*>(argumentOf(value.ptr(), X::_fwkType(), name)))
                  : nullptr;
        set(T(x));
      } else {
        set(argOf<T>(value.ptr(), name));
      }
      return nullptr;
    }
  }
  throwOpNotSupportedException(name, op.opId, false);
}

template <class K, class Map, class Get, class Set, class Del>
Ptr<GenericIf> GenericIfEntity::collectionOp(AttributeOp const& op, char const* name,
                                             char const* keyName, Ptr<GenericIf const> const& index,
                                             Ptr<GenericIf> const& value, Map const& map,
                                             Get const& get, Set const& set, Del const& del) {
  switch (op.opId) {
    case AttributeOp::opGet:
      return get(indexKey<K>(index, keyName));
    case AttributeOp::opMemberCount:
      return wrapValue(U32(map.size()));
    case AttributeOp::opModCount:
      return wrapValue(U32(map.stamp()));
    case AttributeOp::opHasKey:
      return wrapValue(map.find(indexKey<K>(index, keyName)) != nullptr);
    case AttributeOp::opSet:
      return set(index, value);
    case AttributeOp::opDel:
      return del(indexKey<K>(index, keyName));
    default:
      throwOpNotSupportedException(name, op.opId, false);
  }
}

template <class Map>
GenericIf::AttributeIteratorConst GenericIfEntity::mapIterator(AttributeId id,
                                                               Map const& map) const {
  return {
      Ptr<GenericIf const>(this), id,
      std::make_unique<GenericIfMapCursor<Map>>(Ptr<PtrInterface const>(obj()), map.iterator())};
}

template <class Map>
GenericIf::AttributeIteratorConst
GenericIfEntity::mapIteratorAt(AttributeId id, Map const& map,
                               typename Map::key_type const& key) const {
  auto it = map.find(key) ? map.iteratorAt(key) : typename Map::IteratorConst();
  return {Ptr<GenericIf const>(this), id,
          std::make_unique<GenericIfMapCursor<Map>>(Ptr<PtrInterface const>(obj()), std::move(it))};
}

} // namespace Kiv
