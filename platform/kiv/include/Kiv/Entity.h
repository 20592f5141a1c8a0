// The framework entity: a named, versioned, counted object with observers.
#pragma once

#include <Kiv/Notifiee.h>
#include <Kiv/String8.h>

namespace Kiv {

namespace NboAttrLog {
class Out;
}
struct GenericIfLevel;
template <class T> class SeldomFields;

// Base of every entity. Const accessors of derived classes raise the access
// counter; every change raises the version by one.
class Entity : public PtrInterface {
public:
  class NotifieeConst;
  class Notifiee;
  class KivNboAttrLogSa;

  // Attributes every entity has.
  static constexpr AttributeId nameId = 130;
  static constexpr AttributeId kivNboAttrLogSaForMsgChannelId = 153;
  static constexpr AttributeId kivHasAttrLogInterfaceId = 154;
  // The parent attribute id of an entity that no collection holds.
  static constexpr AttributeId kRootParentAttrId = 136;

  explicit Entity(Name name) noexcept : name_(std::move(name)) {}
  ~Entity() override;

  Name const& name() const noexcept { return name_; }
  String8 fullName() const;

  Entity* parent() const noexcept { return parent_; }
  void parentIs(Entity* parent) noexcept { parent_ = parent; }
  AttributeId parentAttrId() const noexcept { return parentAttrId_; }
  void parentAttrIdIs(AttributeId id) noexcept { parentAttrId_ = id; }

  U32 version() const noexcept { return version_; }
  void versionInc() noexcept { ++version_; }

  U32 accessCount() const noexcept { return accessCount_; }
  void accessCountInc() const noexcept { ++accessCount_; }

  KivType const* fwkType() const override;
  static KivType* _fwkType();

  // The name of attribute `id` of this entity's type; empty when it has none.
  virtual String8 attributeString(AttributeId id) const;
  // zeroReferencesIs(bool), declared by Kiv::PtrInterface, is told when the
  // entity's last reference is released; the entity lives on if anybody
  // takes a reference meanwhile.

  // The attribute-log hooks: how the framework finds, makes and drops the
  // entity's state adapter for an output. Entity types with an observer
  // list search it (kivNboAttrLogSaIn) and make an adapter of their own
  // class (adapterFor); here the adapter is found through the
  // output's demultiplexer and made as a plain Entity::KivNboAttrLogSa,
  // which streams the entity's identity only.
  virtual Ptr<KivNboAttrLogSa const> kivNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) const;
  virtual bool kivHasAttrLogInterface() const { return true; }
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out);
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSaForMsgChannel(Ptr<KivNboAttrLogSa> const& sa) const;
  virtual ValidPtr<KivNboAttrLogSa> kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet bits,
                                                      U32 n, Ptr<NboAttrLog::Out> const& out,
                                                      PtrInterface* parent);
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const& out);

  // This entity's id on `out`: that of its adapter there. Without one (or,
  // with `announcedOnly`, one the peer was not told of; with `unifiedOnly`,
  // one whose id is not unified) the id is unavailable: the
  // entity-id-unavailable error when `raise`, else 0.
  EntityId entityId(Ptr<NboAttrLog::Out const> const& out, bool unifiedOnly, bool announcedOnly,
                    bool raise) const;

protected:
  // The hooks' searches over an observer list, for types that have one.
  Ptr<KivNboAttrLogSa> kivNboAttrLogSaIn(ListRawBase const& list,
                                         Ptr<NboAttrLog::Out const> const& out) const;
  Ptr<KivNboAttrLogSa> kivNboAttrLogSaForMsgChannelIn(ListRawBase const& list,
                                                      Ptr<KivNboAttrLogSa> const& sa) const;
  // kivNboAttrLogSaIs for a type whose adapter class is `Adapter`, built
  // from (bits, Ptr<Self>, n, out, parent): an adapter for `out` that is an
  // `Adapter` is reused with the new notification flags; one of another
  // class is dropped; otherwise a new one is made and switched on
  // (Kiv/StreamAdapter.h).
  template <class Adapter, class Self>
  ValidPtr<KivNboAttrLogSa> adapterFor(Self* self, PtrInterface::NotifieeConst::Kiv_BitSet bits,
                                       U32 n, Ptr<NboAttrLog::Out> const& out,
                                       PtrInterface* parent);

  void kivLastReferenceReleased() override;

  // Stores `value` and raises the version when it differs from `field`:
  // texts compare by content, references by identity. True on a change.
  template <class F, class V> bool kivFieldIs(F& field, V const& value) {
    if (field == value) return false;
    field = value;
    ++version_;
    return true;
  }
  // Reads a field the way every accessor does: counting the access.
  template <class V> V const& read(V const& field) const {
    accessCountInc();
    return field;
  }
  // The change protocol of every setter: on a change, store and count the
  // version, then call `handler` of each observer in `list` that implements
  // its class.
  template <auto handler, class F, class V>
  void storeAndNotify(ListRawBase const& list, F& field, V const& value, AttributeId id) {
    if (kivFieldIs(field, value)) notifyEach<true, handler>(list, id);
  }

private:
  // First: it fills the tail of PtrInterface on 64-bit targets.
  U32 version_ = 0;
  Name name_;
  Entity* parent_ = nullptr;
  AttributeId parentAttrId_ = kRootParentAttrId;
  mutable U32 accessCount_ = 0;
};

// The observer base of every entity type. It keeps the observer linked into
// its notifier's list while it is registered and names a notifier; the
// entity type decides which list that is, through `kivListOf`.
class Entity::NotifieeConst : public PtrInterface::NotifieeConst {
public:
  ~NotifieeConst() override;

  // A notifier of a type this observer does not observe counts as none. A
  // registered observer moves from the old notifier's list to the new one's.
  void notifierIs(Ptr<PtrInterface const> const& notifier) override;
  void isRegisteredNotifieeIs(bool registered) const override;

  Entity const* entity() const noexcept { return static_cast<Entity const*>(notifier()); }

  virtual void onParent() {}
  virtual void onVersion() {}

protected:
  // The observer list of `notifier` that this observer joins, or null when
  // it does not observe entities of that type.
  virtual ListRawBase* kivListOf(PtrInterface const* notifier) const;
};

class Entity::Notifiee : public Entity::NotifieeConst {};

template <class Owner> class ListNotifiee;

// An entity type that keeps the one observer list of its chain (`Self`,
// with `Base` an entity type that has none): every observer registered on
// an entity of the chain, whatever level it observes, joins that list, of
// Self::NotifieeConst, which derives from ListNotifiee<Self>.
template <class Self, class Base = Entity> class ListOwner : public Base {
public:
  using Base::Base;

  // The observers of this entity, of every level of its type.
  ListRaw<ListNotifiee<Self>> const& notifiees() const noexcept { return notifiees_; }
  // Tells every observer onZeroReferences(); one that throws hears of it
  // through onNotificationException(5).
  void zeroReferencesIs(bool) override { notifyZeroReferences(notifiees_); }

protected:
  // The change protocol of every setter of the chain, over its one list.
  template <auto handler, class F, class V>
  void storeAndNotify(F& field, V const& value, AttributeId id) {
    Entity::storeAndNotify<handler>(notifiees_, field, value, id);
  }
  // The same for a field of a block of seldom-set fields
  // (Kiv/SeldomFields.h): a value that a block never made holds already
  // makes no block.
  template <auto handler, class T, class F, class V>
  void storeAndNotify(SeldomFields<T>& fields, F T::*field, V const& value, AttributeId id) {
    if (T* block = fields.forChange(field, value))
      storeAndNotify<handler>(block->*field, value, id);
  }
  // Tells each observer that implements the class of `handler`.
  template <auto handler, class... A> void notifyObservers(AttributeId id, A const&... args) const {
    notifyEach<true, handler>(notifiees_, id, args...);
  }

  mutable ListRaw<ListNotifiee<Self>> notifiees_;

private:
  friend class ListNotifiee<Self>;
};

// The observer base of a ListOwner type: registered on any entity of
// `Owner`'s chain, the observer joins that entity's one list.
template <class Owner> class ListNotifiee : public Entity::NotifieeConst {
protected:
  ListRawBase* kivListOf(PtrInterface const* notifier) const override {
    auto const* owner = kivDynamicCast<Owner const>(notifier);
    return owner ? &owner->notifiees_ : nullptr;
  }
};

// The list of a ListOwner type hands out the type's own observers.
template <class Owner> struct detail::ListElement<ListNotifiee<Owner>> {
  using type = typename Owner::NotifieeConst;
};

} // namespace Kiv
