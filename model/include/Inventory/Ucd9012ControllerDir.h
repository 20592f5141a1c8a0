// The controller directory: controllers of three kinds, by name.
#pragma once

#include <Inventory/Ucd9012Controller.h>
#include <Kiv/TableLine.h>

#include <string_view>

namespace Inventory {

// Holds UCD9012, UCD9032 and PSoC power controllers by name, and creates
// every one of them. It keeps its own observer list, in which the state
// adapters' observers stand before all others.
class Ucd9012ControllerDir : public Kiv::Entity {
public:
  class NotifieeConst;
  class Notifiee;
  // Forwards this level's changes to an observer's owner (Kiv/ReactorAdapter.h).
  template <class Base> class KivForwarding;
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

  // The collections' ids: powerControllerId (258) to psocPowerControllerId (260).
#define PELMORA_DIR_MEMBERS(Name, name, id, Kind) static constexpr Kiv::AttributeId name##Id = id;
#include <Inventory/Ucd9012ControllerDir.def>
  // The table's lines as types, one per collection (Kiv/TableLine.h).
  struct Attrs;

  using PowerControllerMap = Kiv::HashMap<Ucd9012Controller, Kiv::Name, Ucd9012Controller>;
  using Ucd9032PowerControllerMap = Kiv::HashMap<Ucd9032Controller, Kiv::Name, Ucd9032Controller>;
  using PsocPowerControllerMap = Kiv::HashMap<PsocPowerController, Kiv::Name, PsocPowerController>;

  explicit Ucd9012ControllerDir(Kiv::Name name) noexcept : Entity(std::move(name)) {}
  ~Ucd9012ControllerDir() override;

  Kiv::KivType const* fwkType() const override;

  // The member of that name, or null.
  Kiv::Ptr<Ucd9012Controller> powerController(Kiv::Name name);
  Kiv::Ptr<Ucd9032Controller> ucd9032PowerController(Kiv::Name name);
  Kiv::Ptr<PsocPowerController> psocPowerController(Kiv::Name name);
  // The maps, for code that walks them; reading them counts no access.
  PowerControllerMap const& powerControllerMap() const noexcept { return powerController_; }
  Ucd9032PowerControllerMap const& ucd9032PowerControllerMap() const noexcept {
    return ucd9032PowerController_;
  }
  PsocPowerControllerMap const& psocPowerControllerMap() const noexcept {
    return psocPowerController_;
  }
  // Positions for the deletes through an iterator.
  PowerControllerMap::Iterator powerControllerIter() noexcept {
    return powerController_.iterator();
  }
  Ucd9032PowerControllerMap::Iterator ucd9032PowerControllerIter() noexcept {
    return ucd9032PowerController_.iterator();
  }
  PsocPowerControllerMap::Iterator psocPowerControllerIter() noexcept {
    return psocPowerController_.iterator();
  }

  // Find-or-create. A member under the name with another device id is the
  // name-in-use error, and nothing changes.
  Kiv::ValidPtr<Ucd9012Controller> powerControllerIs(Kiv::Name name,
                                                     Hardware::SmbusDeviceId deviceId);
  Kiv::Ptr<Ucd9012Controller> newPowerController(Kiv::Name name, Hardware::SmbusDeviceId deviceId);
  Kiv::Ptr<Ucd9012Controller> powerControllerDel(Kiv::Name name);
  Kiv::Ptr<Ucd9012Controller> powerControllerDel(PowerControllerMap::Iterator& it);
  void powerControllerDelAll();
  void powerControllerNotify(Kiv::Name name);

  Kiv::ValidPtr<Ucd9032Controller> ucd9032PowerControllerIs(Kiv::Name name,
                                                            Hardware::SmbusDeviceId deviceId);
  Kiv::Ptr<Ucd9032Controller> newUcd9032PowerController(Kiv::Name name,
                                                        Hardware::SmbusDeviceId deviceId);
  Kiv::Ptr<Ucd9032Controller> ucd9032PowerControllerDel(Kiv::Name name);
  Kiv::Ptr<Ucd9032Controller> ucd9032PowerControllerDel(Ucd9032PowerControllerMap::Iterator& it);
  void ucd9032PowerControllerDelAll();
  void ucd9032PowerControllerNotify(Kiv::Name name);

  Kiv::ValidPtr<PsocPowerController> psocPowerControllerIs(Kiv::Name name,
                                                           Hardware::SmbusDeviceId deviceId);
  Kiv::Ptr<PsocPowerController> newPsocPowerController(Kiv::Name name,
                                                       Hardware::SmbusDeviceId deviceId);
  Kiv::Ptr<PsocPowerController> psocPowerControllerDel(Kiv::Name name);
  Kiv::Ptr<PsocPowerController> psocPowerControllerDel(PsocPowerControllerMap::Iterator& it);
  void psocPowerControllerDelAll();
  void psocPowerControllerNotify(Kiv::Name name);

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;
  // Tells every observer onZeroReferences(); one that throws hears of it
  // through onNotificationException(5).
  void zeroReferencesIs(bool) override;

  Kiv::ListRaw<NotifieeConst> const& notifiees() const noexcept { return notifiees_; }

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
  friend class NotifieeConst;
  PowerControllerMap powerController_{4};
  Ucd9032PowerControllerMap ucd9032PowerController_{4};
  PsocPowerControllerMap psocPowerController_{4};
  mutable Kiv::ListRaw<NotifieeConst> notifiees_;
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
  };
#include <Inventory/Ucd9012ControllerDir.def>

  template <class F> static constexpr void forEach(F&& f) {
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) f(coll{});
#include <Inventory/Ucd9012ControllerDir.def>
  }
};

// A new, empty directory; every call makes another.
Kiv::Ptr<Ucd9012ControllerDir> ucd9012ControllerDirFactory(Kiv::Name name);

// Observer of a directory: told of every member created or removed.
class Ucd9012ControllerDir::NotifieeConst : public Kiv::Entity::NotifieeConst {
public:
  Ucd9012ControllerDir const* directory() const noexcept {
    return static_cast<Ucd9012ControllerDir const*>(notifier());
  }
  // The observed directory's name; empty when there is none.
  Kiv::Name name() const { return notifier() ? directory()->name() : Kiv::Name(); }

  virtual void onPowerController(Kiv::Name) {}
  virtual void onPowerControllerkivImmediate() {}
  virtual void onPowerController() {}
  virtual void onUcd9032PowerController(Kiv::Name) {}
  virtual void onUcd9032PowerControllerkivImmediate() {}
  virtual void onUcd9032PowerController() {}
  virtual void onPsocPowerController(Kiv::Name) {}
  virtual void onPsocPowerControllerkivImmediate() {}
  virtual void onPsocPowerController() {}

  // One pending slot per collection, keyed by name: kivPowerControllerPending
  // to kivPsocPowerControllerPending.
#define PELMORA_DIR_MEMBERS(Member, member, attr, Kind)                                            \
  Kiv::PendingSlot<Kiv::Name> kiv##Member##Pending;
#include <Inventory/Ucd9012ControllerDir.def>

protected:
  Kiv::ListRawBase* kivListOf(Kiv::PtrInterface const* notifier) const override;
};

// The observer that adapters of a directory derive from.
class Ucd9012ControllerDir::Notifiee : public Ucd9012ControllerDir::NotifieeConst {};

// Calls the owner's handler of each member created or removed, by name,
// whatever the owner; a keyless notice reaches its kivOnCollection(id).
template <class Base> class Ucd9012ControllerDir::KivForwarding : public Base {
public:
  using Base::Base;
#define PELMORA_DIR_MEMBERS(Member, member, attr, Kind)                                            \
  void on##Member(Kiv::Name key) override {                                                        \
    if (auto* o = this->kivReactorAdapter()) o->on##Member(std::move(key));                        \
  }                                                                                                \
  void on##Member() override {                                                                     \
    if (auto* o = this->kivReactorAdapter()) o->kivOnCollection(attr);                             \
  }
#include <Inventory/Ucd9012ControllerDir.def>
};

} // namespace Inventory
