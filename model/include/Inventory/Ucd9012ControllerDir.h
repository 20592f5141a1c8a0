// The controller directory: controllers of the kinds it holds, by name.
#pragma once

#include <Inventory/Ucd9012Controller.h>
#include <Kiv/TableLine.h>

#include <string_view>
#include <tuple>
#include <type_traits>

namespace Inventory {

// Holds power controllers by name, one collection per kind
// (Ucd9012ControllerDir.def), and creates every one of them. It keeps its own observer list, in
// which the state adapters' observers stand before all others.
class Ucd9012ControllerDir : public Kiv::ListOwner<Ucd9012ControllerDir> {
public:
  class NotifieeConst;
  class Notifiee;
  // Forwards this level's changes to an observer's owner (Kiv/ReactorAdapter.h).
  template <class Base> class ChangeForwarding;
  // Its attributes by id for generic clients (Inventory/Ucd9012ControllerDirGenericIf.h).
  class GenericIf_;
  // Streams the directory on an attribute-log output
  // (Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h).
  class KivNboAttrLogSa;
  // What this type's own level of that adapter streams, in its frame.
  class StreamLevel;
  // This type's descriptor, made on first use and kept for the process.
  class _Type;
  static _Type* _fwkType();

  // The collections' ids, one per line of the table: powerControllerId, ...
#define PELMORA_DIR_MEMBERS(Name, name, id, Kind) static constexpr Kiv::AttributeId name##Id = id;
#include <Inventory/Ucd9012ControllerDir.def>
  // The table's lines as types, one per collection (Kiv/TableLine.h).
  struct Attrs;

  // Each collection's map of members by name: PowerControllerMap, ...
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  using Coll##Map = Kiv::HashMap<Kind, Kiv::Name, Kind>;
#include <Inventory/Ucd9012ControllerDir.def>

  explicit Ucd9012ControllerDir(Kiv::Name name) noexcept : ListOwner(std::move(name)) {}
  ~Ucd9012ControllerDir() override;

  Kiv::KivType const* fwkType() const override;

  // Each collection's operations (MemberCollection): the member of that
  // name, or null; the map, for code that walks it (reading it counts no
  // access); a position for the deletes through an iterator; find-or-create
  // (a member under the name with another device id is the name-in-use
  // error, and nothing changes); the member's creation; removal by name or
  // through an iterator, of every member, and the keyed notification.
  // clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  Kiv::Ptr<Kind> coll(Kiv::Name name);                                                             \
  Coll##Map const& coll##Map() const noexcept { return coll##_; }                                  \
  Coll##Map::Iterator coll##Iter() noexcept { return coll##_.iterator(); }                         \
  Kiv::ValidPtr<Kind> coll##Is(Kiv::Name name, Hardware::SmbusDeviceId deviceId);                  \
  Kiv::Ptr<Kind> new##Coll(Kiv::Name name, Hardware::SmbusDeviceId deviceId);                      \
  Kiv::Ptr<Kind> coll##Del(Kiv::Name name);                                                        \
  Kiv::Ptr<Kind> coll##Del(Coll##Map::Iterator& it);                                               \
  void coll##DelAll();                                                                             \
  void coll##Notify(Kiv::Name name);
#include <Inventory/Ucd9012ControllerDir.def>
  // clang-format on

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

  // The attribute-log hooks, over the directory's own observer list: the
  // adapter serving `out`, another of the same message channel, and the
  // adapter made or reused for `out`.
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
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) Coll##Map coll##_{4};
#include <Inventory/Ucd9012ControllerDir.def>
};

// One struct per line of the directory's table, with the accessors the
// field policies call; `forEach(f)` calls `f` with each line in table order.
struct Ucd9012ControllerDir::Attrs {
  using D = Ucd9012ControllerDir;
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  struct coll : Kiv::MemberCollectionLine<D, id, Kiv::Name, Kind> {                                \
    static constexpr std::string_view kName = #coll;                                               \
    static auto const& map(D const& d) noexcept { return d.coll##Map(); }                          \
    static auto iter(D& d) noexcept { return d.coll##Iter(); }                                     \
    static Kiv::Ptr<Kind> get(D& d, Kiv::Name const& key) { return d.coll(key); }                  \
    static Kiv::Ptr<Kind> is(D& d, Kiv::Name const& key, Hardware::SmbusDeviceId device) {         \
      return d.coll##Is(key, device).ptr();                                                        \
    }                                                                                              \
    static void del(D& d, Kiv::Name const& key) { d.coll##Del(key); }                              \
    /* The records: the key is the name, the insert carries it and the */                          \
    /* device id. */                                                                               \
    template <class In> static Kiv::Name readKey(In& in) { return Kiv::Name(in.nextString()); }    \
    template <class Out> static void writeKey(Out const& out, Kiv::Name const& key) {              \
      out << key.string();                                                                         \
    }                                                                                              \
    template <class Out> static void writeInsert(Out const& out, Kind const& m) {                  \
      out << m.name().string() << m.deviceId();                                                    \
    }                                                                                              \
    /* The same insert as its text and its arguments, to go in one step. */                        \
    static Kiv::String8 const& insertText(Kind const& m) noexcept { return m.name().string(); }    \
    static std::tuple<Kiv::U8> insertArgs(Kind const& m) noexcept {                                \
      return {m.deviceId().value()};                                                               \
    }                                                                                              \
    template <class In> static std::tuple<Hardware::SmbusDeviceId> readArgs(In& in) {              \
      return {Hardware::SmbusDeviceId(in.nextU8())};                                               \
    }                                                                                              \
  };
#include <Inventory/Ucd9012ControllerDir.def>

  template <class F> static constexpr void forEach(F&& f) {
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) f(coll{});
#include <Inventory/Ucd9012ControllerDir.def>
  }
};

namespace detail {
// How many of the directory's collections hold controllers of kind K.
template <class K> constexpr int directoryCollectionsOf() {
  int n = 0;
  Ucd9012ControllerDir::Attrs::forEach([&](auto line) {
    if constexpr (std::is_same_v<typename decltype(line)::Member, K>) ++n;
  });
  return n;
}
// Every kind a directory holds has exactly one collection there.
#define PELMORA_KIND(Kind, kInDirectory)                                                           \
  static_assert(!(kInDirectory) || directoryCollectionsOf<Kind>() == 1,                            \
                "a kind the directory holds has one collection line in Ucd9012ControllerDir.def");
#include <Inventory/Ucd9012ControllerKinds.def>
} // namespace detail

// A new, empty directory; every call makes another.
Kiv::Ptr<Ucd9012ControllerDir> ucd9012ControllerDirFactory(Kiv::Name name);

// Observer of a directory: told of every member created or removed.
class Ucd9012ControllerDir::NotifieeConst : public Kiv::ListNotifiee<Ucd9012ControllerDir> {
public:
  Ucd9012ControllerDir const* directory() const noexcept {
    return static_cast<Ucd9012ControllerDir const*>(notifier());
  }
  // The observed directory's name; empty when there is none.
  Kiv::Name name() const { return notifier() ? directory()->name() : Kiv::Name(); }

  // Three handlers per collection: keyed by name, immediate, keyless.
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  virtual void on##Coll(Kiv::Name) {}                                                              \
  virtual void on##Coll##kivImmediate() {}                                                         \
  virtual void on##Coll() {}
#include <Inventory/Ucd9012ControllerDir.def>

  // One pending slot per collection, keyed by name: PowerControllerPending
  // to PsocPowerControllerPending.
#define PELMORA_DIR_MEMBERS(Member, member, attr, Kind) Kiv::PendingSlot<Kiv::Name> Member##Pending;
#include <Inventory/Ucd9012ControllerDir.def>
};

// The observer that adapters of a directory derive from.
class Ucd9012ControllerDir::Notifiee : public Ucd9012ControllerDir::NotifieeConst {};

// Calls the owner's handler of each member created or removed, by name,
// whatever the owner; a keyless notice reaches its collectionChanged(id).
template <class Base> class Ucd9012ControllerDir::ChangeForwarding : public Base {
public:
  using Base::Base;
#define PELMORA_DIR_MEMBERS(Member, member, attr, Kind)                                            \
  void on##Member(Kiv::Name key) override {                                                        \
    if (auto* o = this->kivReactorAdapter()) o->on##Member(std::move(key));                        \
  }                                                                                                \
  void on##Member() override {                                                                     \
    if (auto* o = this->kivReactorAdapter()) o->collectionChanged(attr);                           \
  }
#include <Inventory/Ucd9012ControllerDir.def>
};

} // namespace Inventory
