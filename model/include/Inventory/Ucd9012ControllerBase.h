// The controller base: what every power controller of the model holds.
#pragma once

#include <Inventory/Cause.h>
#include <Inventory/Devices.h>
#include <Inventory/MemberCollection.h>
#include <Inventory/PowerController.h>
#include <Inventory/ValueCollection.h>
#include <Inventory/VoltageRail.h>
#include <Kiv/SeldomFields.h>
#include <Kiv/TableLine.h>

#include <string_view>
#include <tuple>

namespace Inventory {

// A power controller's operating settings, kernel-panic EEPROM, voltage
// rails and reload-cause tables. Every controller kind is one of these.
class Ucd9012ControllerBase : public PowerController {
public:
  class NotifieeConst;
  class Notifiee;
  // Forwards this level's changes to an observer's owner (Kiv/ReactorAdapter.h).
  template <class Base> class ChangeForwarding;
  // Its attributes by id for generic clients (Inventory/Ucd9012ControllerBaseGenericIf.h).
  class GenericIf_;
  // Streams the controller on an attribute-log output
  // (Inventory/Ucd9012ControllerBaseKivNboAttrLogSa.h).
  class KivNboAttrLogSa;
  // What this type's own level of that adapter streams, in its frame.
  class StreamLevel;
  // This type's descriptor, made on first use and kept for the process.
  class _Type;
  static _Type* _fwkType();

  // The own attributes' ids, one per line of the table: hasWatchdogId, ...
#define PELMORA_CONTROLLER_ATTR(Name, name, id) static constexpr Kiv::AttributeId name##Id = id;
#include <Inventory/Ucd9012ControllerBase.def>
  // The table's lines as types, one per attribute (Kiv/TableLine.h).
  struct Attrs;

  // Each value collection's entry class (a key and a copy of its value)
  // and map: KivExternalVoltageRail and ExternalVoltageRailMap, KivCause and
  // CauseMap, ...
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V)                                               \
  class Kiv##Name : public ValueEntry<Kiv##Name, V> {                                              \
  public:                                                                                          \
    using ValueEntry::ValueEntry;                                                                  \
  };                                                                                               \
  using Name##Map = Kiv::HashMap<Kiv##Name, Kiv::U32>;
#include <Inventory/Ucd9012ControllerBase.def>
  using RailMap = Kiv::HashMap<VoltageRail, Kiv::U8, VoltageRail>;

  Ucd9012ControllerBase(Kiv::Name name, Hardware::SmbusDeviceId deviceId) noexcept
      : PowerController(std::move(name), deviceId) {}
  ~Ucd9012ControllerBase() override;

  Kiv::KivType const* fwkType() const override;

  // Each scalar's, text's and reference's accessor, counting the access.
#define PELMORA_CONTROLLER_SCALAR(Name, name, id, T, D)                                            \
  T name() const { return read(name##_); }
#define PELMORA_CONTROLLER_TEXT(Name, name, id)                                                    \
  Kiv::String8 name() const { return read(name##_); }
#define PELMORA_CONTROLLER_REFERENCE(Name, name, id, T)                                            \
  Kiv::Ptr<T> name() const { return read(seldom_.get().name); }
#include <Inventory/Ucd9012ControllerBase.def>

  // The rail with that id, or null.
  Kiv::Ptr<VoltageRail> rail(Kiv::U8 id);
  RailMap const& railMap() const noexcept { return rail_; }
  RailMap::Iterator railIter() noexcept { return rail_.iterator(); }

  // Each value collection's reads: the value stored under `key` (the
  // default value when there is none); the map, for code that walks it
  // (reading it counts no access); a position for the deletes through an
  // iterator.
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V)                                               \
  V name(Kiv::U32 key) const;                                                                      \
  Name##Map const& name##Map() const noexcept { return seldom_.get().name; }                       \
  /* Iterating writes nothing: the tables not made yet stay untouched. */                          \
  Name##Map::Iterator name##Iter() noexcept {                                                      \
    return const_cast<Name##Map&>(seldom_.get().name).iterator();                                  \
  }
#include <Inventory/Ucd9012ControllerBase.def>

  // Each line's operations, its virtual ones in table order: a scalar's,
  // text's or reference's setter (its body is the model's own, in
  // Ucd9012ControllerBase.cpp); the rail collection's (MemberCollection):
  // removal by id or through an iterator, the keyed notification,
  // find-or-create, the rail's creation (named by its id in decimal),
  // removal of every rail; a value collection's (ValueCollection): removal
  // of a key or of the iterator's entry (the value it held), the keyed
  // notification, storing a value (a small one taken by value), adding an
  // entry, removal of every entry.
#define PELMORA_CONTROLLER_SCALAR(Name, name, id, T, D) virtual void name##Is(T v);
#define PELMORA_CONTROLLER_TEXT(Name, name, id) virtual void name##Is(Kiv::String8 v);
#define PELMORA_CONTROLLER_REFERENCE(Name, name, id, T) virtual void name##Is(Kiv::Ptr<T> const& v);
#define PELMORA_CONTROLLER_RAILS(Name, name, id)                                                   \
  virtual Kiv::Ptr<VoltageRail> name##Del(Kiv::U8 key);                                            \
  virtual Kiv::Ptr<VoltageRail> name##Del(Name##Map::Iterator& it);                                \
  virtual void name##Notify(Kiv::U8 key);                                                          \
  virtual Kiv::ValidPtr<VoltageRail> name##Is(Kiv::U8 key);                                        \
  Kiv::Ptr<VoltageRail> new##Name(Kiv::U8 key);                                                    \
  void name##DelAll();
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V)                                               \
  virtual V name##Del(Kiv::U32 key);                                                               \
  virtual V name##Del(Name##Map::Iterator& it);                                                    \
  virtual void name##Notify(Kiv::U32 key);                                                         \
  virtual void name##Is(Kiv::U32 key, ValueParam<V> v);                                            \
  Kiv::Ptr<Kiv##Name> new##Name(Kiv::U32 key, ValueParam<V> v);                                    \
  void name##DelAll();
#include <Inventory/Ucd9012ControllerBase.def>

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

  // Makes or reuses the controller's state adapter for `out`.
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
  kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent) override;

private:
  // The scalars first: the small ones share the power controller's last
  // word.
#define PELMORA_CONTROLLER_SCALAR(Name, name, id, T, D) T name##_ = D;
#include <Inventory/Ucd9012ControllerBase.def>
  // What many controllers never set, made together on the first entry of
  // a value table or the first reference: the value tables, each starting
  // with two buckets, enough for the few entries a controller has, and the
  // references, which only a controller with a kernel-panic EEPROM sets. A
  // controller without any pays one pointer for them.
  struct Seldom {
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V) Name##Map name{2};
#define PELMORA_CONTROLLER_REFERENCE(Name, name, id, T) Kiv::Ptr<T> name;
#include <Inventory/Ucd9012ControllerBase.def>
  };
  RailMap rail_{4};
  Kiv::String8 location_;
  Kiv::SeldomFields<Seldom> seldom_;
};

// One struct per line of the controller base's table, named after the
// attribute, with the accessors the field policies call; and
// `forEach(f)`, which calls `f` with each line in table order.
struct Ucd9012ControllerBase::Attrs {
  using C = Ucd9012ControllerBase;
#define PELMORA_CONTROLLER_SCALAR(Name, name, id, T, D) PELMORA_SCALAR_LINE(C, name, id, T)
#define PELMORA_CONTROLLER_TEXT(Name, name, id) PELMORA_TEXT_LINE(C, name, id)
#define PELMORA_CONTROLLER_REFERENCE(Name, name, id, T) PELMORA_REFERENCE_LINE(C, name, id, T)
#define PELMORA_CONTROLLER_RAILS(Name, name, attrId)                                               \
  struct name : Kiv::MemberCollectionLine<C, attrId, Kiv::U8, VoltageRail> {                       \
    static constexpr std::string_view kName = #name;                                               \
    static auto const& map(C const& c) noexcept { return c.name##Map(); }                          \
    static auto iter(C& c) noexcept { return c.name##Iter(); }                                     \
    static Kiv::Ptr<VoltageRail> get(C& c, Kiv::U8 key) { return c.name(key); }                    \
    static Kiv::Ptr<VoltageRail> is(C& c, Kiv::U8 key) { return c.name##Is(key).ptr(); }           \
    static void del(C& c, Kiv::U8 key) { c.name##Del(key); }                                       \
    /* The records: the key is the rail's id, the insert carries it alone. */                      \
    template <class In> static Kiv::U8 readKey(In& in) { return in.nextU8(); }                     \
    template <class Out> static void writeKey(Out const& out, Kiv::U8 key) { out << key; }         \
    static Kiv::U8 insertKey(VoltageRail const& r) noexcept { return r.id(); }                     \
    template <class Out> static void writeInsert(Out const& out, VoltageRail const& r) {           \
      out << insertKey(r);                                                                         \
    }                                                                                              \
    template <class In> static std::tuple<> readArgs(In&) { return {}; }                           \
  };
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V)                                               \
  struct name : Kiv::ValueCollectionLine<C, id, Kiv::U32, V> {                                     \
    static constexpr std::string_view kName = #name;                                               \
    static auto const& map(C const& c) noexcept { return c.name##Map(); }                          \
    static V get(C const& c, Kiv::U32 key) { return c.name(key); }                                 \
    static void set(C& c, Kiv::U32 key, V const& v) { c.name##Is(key, v); }                        \
    static void del(C& c, Kiv::U32 key) { c.name##Del(key); }                                      \
  };
#include <Inventory/Ucd9012ControllerBase.def>

  template <class F> static constexpr void forEach(F&& f) {
#define PELMORA_CONTROLLER_ATTR(Name, name, id) f(name{});
#include <Inventory/Ucd9012ControllerBase.def>
  }
};

// Observer of a controller of any kind. Registered on a controller it
// hears every change of the controller's own attributes and collections.
class Ucd9012ControllerBase::NotifieeConst : public PowerController::NotifieeConst {
public:
  // One handler per scalar, text and reference of the table, three per
  // collection (keyed, immediate, keyless).
#define PELMORA_CONTROLLER_ATTR(Name, name, id)                                                    \
  virtual void on##Name() {}
#define PELMORA_CONTROLLER_KEYED(Name, Key)                                                        \
  virtual void on##Name(Key) {}                                                                    \
  virtual void on##Name##kivImmediate() {}                                                         \
  virtual void on##Name() {}
#define PELMORA_CONTROLLER_RAILS(Name, name, id) PELMORA_CONTROLLER_KEYED(Name, Kiv::U8)
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V) PELMORA_CONTROLLER_KEYED(Name, Kiv::U32)
#include <Inventory/Ucd9012ControllerBase.def>
#undef PELMORA_CONTROLLER_KEYED

  // One pending slot per collection: RailPending to PageFaultCausePending.
#define PELMORA_CONTROLLER_RAILS(Name, name, id) Kiv::PendingSlot<Kiv::U8> Name##Pending;
#define PELMORA_CONTROLLER_VALUES(Name, name, id, Value) Kiv::PendingSlot<Kiv::U32> Name##Pending;
#include <Inventory/Ucd9012ControllerBase.def>
};

class Ucd9012ControllerBase::Notifiee : public Ucd9012ControllerBase::NotifieeConst {};

// Calls the owner's handler of each controller change, whatever the owner;
// a keyless collection notice reaches the owner's collectionChanged(id).
template <class Base>
class Ucd9012ControllerBase::ChangeForwarding : public PowerController::ChangeForwarding<Base> {
public:
  using PowerController::ChangeForwarding<Base>::ChangeForwarding;
#define PELMORA_FORWARD_KEYED(Name, id, Key)                                                       \
  void on##Name(Key key) override {                                                                \
    if (auto* o = this->kivReactorAdapter()) o->on##Name(key);                                     \
  }                                                                                                \
  void on##Name() override {                                                                       \
    if (auto* o = this->kivReactorAdapter()) o->collectionChanged(id);                             \
  }
#define PELMORA_CONTROLLER_ATTR(Name, name, id)                                                    \
  void on##Name() override {                                                                       \
    if (auto* o = this->kivReactorAdapter()) o->on##Name();                                        \
  }
#define PELMORA_CONTROLLER_RAILS(Name, name, id) PELMORA_FORWARD_KEYED(Name, id, Kiv::U8)
#define PELMORA_CONTROLLER_VALUES(Name, name, id, Value) PELMORA_FORWARD_KEYED(Name, id, Kiv::U32)
#include <Inventory/Ucd9012ControllerBase.def>
#undef PELMORA_FORWARD_KEYED
};

} // namespace Inventory
