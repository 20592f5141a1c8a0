// The state adapter of a controller directory: its three member collections.
#pragma once

#include <Inventory/Ucd9012ControllerDir.h>
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>
#include <Kiv/DirtyKeys.h>

#include <Kiv/StateAdapterFrame.h>

namespace Inventory {

// Streams a directory's members (258-260) on one attribute-log output. Its
// observer stands at the head of the directory's observer list.
class Ucd9012ControllerDir::StreamLevel
    : public Kiv::StateAdapterLevel<Ucd9012ControllerDir::StreamLevel, Kiv::Entity::KivNboAttrLogSa,
                                    Ucd9012ControllerDir> {
public:
  class FlowOut;
  using StateAdapterLevel::StateAdapterLevel;

  // The three collections in id order, each whole and then its dirty names.
  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  // Frees the resume name of a paused member dump; nothing else.
  void freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& flowOut) override;
  // Every member of the three collections, so each is announced.
  void kivInstantiateSerialize() override;
  // An opening marker marks a collection's members stale; a closing one
  // removes those no insert confirmed since.
  void handleAttrTransaction(Kiv::AttributeId id, AttrTransactionType type, Kiv::U32 n) override;
  // Runs the change handler of collection `id` for the name at `key`.
  void doNotification(Kiv::AttributeId id, void* key) override;
  // Then the collections' transactions, as once built.
  void syncModeIs(SyncMode mode) override;
  // Once built (by the frame): the collections' transactions.
  void kivBuilt() { kivSyncTransactions(); }
  // Then takes the members' adapters off the old output.
  void doRemountSelf(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) override;

  // Write (or defer) one name's record: the member announced through its
  // child adapter, or with a null member the removal of the name. While an
  // incoming insert of the name is applied, binds the member's adapter to
  // the peer's entity id instead.
  void kivHandlePowerControllerSerializeSing(Kiv::Name name,
                                             Kiv::Ptr<Ucd9012Controller> const& member);
  void kivHandleUcd9032PowerControllerSerializeSing(Kiv::Name name,
                                                    Kiv::Ptr<Ucd9032Controller> const& member);
  void kivHandlePsocPowerControllerSerializeSing(Kiv::Name name,
                                                 Kiv::Ptr<PsocPowerController> const& member);
  // The collections' dumps; true when nothing of the collection is left.
  bool kivHandlePowerControllerSerializeColl();
  bool kivHandleUcd9032PowerControllerSerializeColl();
  bool kivHandlePsocPowerControllerSerializeColl();

  // Finds or makes the member's child adapter on this adapter's output and,
  // unless it was announced already, writes its insert record. `out` is not
  // read: callers pass this adapter's own output.
  Kiv::Ptr<Ucd9012Controller::KivNboAttrLogSa>
  powerControllerNboAttrLogAdapterIs(Kiv_BitSet bits, Kiv::Ptr<Ucd9012Controller> const& member,
                                     Kiv::U32 n, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                     Kiv::PtrInterface* parent);
  Kiv::Ptr<Ucd9032Controller::KivNboAttrLogSa> ucd9032PowerControllerNboAttrLogAdapterIs(
      Kiv_BitSet bits, Kiv::Ptr<Ucd9032Controller> const& member, Kiv::U32 n,
      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent);
  Kiv::Ptr<PsocPowerController::KivNboAttrLogSa> psocPowerControllerNboAttrLogAdapterIs(
      Kiv_BitSet bits, Kiv::Ptr<PsocPowerController> const& member, Kiv::U32 n,
      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent);
  // Takes the member's adapter on this adapter's output off it and returns it.
  Kiv::Ptr<Ucd9012Controller::KivNboAttrLogSa>
  powerControllerNboAttrLogAdapterDel(Kiv::Ptr<Ucd9012Controller> const& member);
  Kiv::Ptr<Ucd9032Controller::KivNboAttrLogSa>
  ucd9032PowerControllerNboAttrLogAdapterDel(Kiv::Ptr<Ucd9032Controller> const& member);
  Kiv::Ptr<PsocPowerController::KivNboAttrLogSa>
  psocPowerControllerNboAttrLogAdapterDel(Kiv::Ptr<PsocPowerController> const& member);

  // A member's adapter is found through the member: these give none.
  Kiv::Ptr<Ucd9012Controller::KivNboAttrLogSa>
  powerControllerNboAttrLogAdapter(Kiv::Ptr<Ucd9012Controller const> const& member);
  Kiv::Ptr<Ucd9012Controller::KivNboAttrLogSa const>
  powerControllerNboAttrLogAdapter(Kiv::Ptr<Ucd9012Controller const> const& member) const;
  Kiv::Ptr<Ucd9032Controller::KivNboAttrLogSa>
  ucd9032PowerControllerNboAttrLogAdapter(Kiv::Ptr<Ucd9032Controller const> const& member);
  Kiv::Ptr<Ucd9032Controller::KivNboAttrLogSa const>
  ucd9032PowerControllerNboAttrLogAdapter(Kiv::Ptr<Ucd9032Controller const> const& member) const;
  Kiv::Ptr<PsocPowerController::KivNboAttrLogSa>
  psocPowerControllerNboAttrLogAdapter(Kiv::Ptr<PsocPowerController const> const& member);
  Kiv::Ptr<PsocPowerController::KivNboAttrLogSa const>
  psocPowerControllerNboAttrLogAdapter(Kiv::Ptr<PsocPowerController const> const& member) const;

  // The change handlers of the three collections, by member name.
  virtual void onPowerController(Kiv::Name name);
  virtual void onUcd9032PowerController(Kiv::Name name);
  virtual void onPsocPowerController(Kiv::Name name);

protected:
  // While a record of a synchronising peer is applied, opens (sync mode
  // resync) or closes (any other) the transaction of each collection.
  void kivSyncTransactions();
  void kivDeserialize(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                      IncomingRecord const& record) override;

private:
  // The operations of the three collections, written once over the kind
  // of their members.
  template <class Kind>
  void kivMemberWrite(Kiv::Name const& name, Kiv::Ptr<Kind> const& member, bool inDump);
  template <class Kind>
  Kiv::Ptr<typename Kind::KivNboAttrLogSa>
  kivMemberChildIs(Kiv_BitSet bits, Kiv::Ptr<Kind> const& member, Kiv::U32 n,
                   Kiv::PtrInterface* parent, bool always);
  template <class Kind> bool kivMemberDump();
  template <class Kind>
  void kivMemberIn(Kiv::AttributeId id, IncomingRecord const& record, Ucd9012ControllerDir& dir,
                   Container const* container);
  template <class Kind> void kivMembersTransaction(AttrTransactionType type);
  template <class Kind>
  static Kiv::Ptr<typename Kind::KivNboAttrLogSa>
  kivMemberAdapterDel(Kiv::Ptr<Kind> const& member, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out);
  // The descriptor kept at load of collection `id`.
  static Kiv::KivAttr const* kivAttrFor(Kiv::AttributeId id) noexcept;
  ApplyingInsert<Kiv::Name> applying_;
};

// What a directory's adapter still has to send. In `KivDirtyBitSet0`, bit
// (id - 257) of each collection, set once it has gone whole: 0x2
// powerController, 0x4 ucd9032PowerController, 0x8 psocPowerController.
// Each collection also has the set of its member names still to be sent.
class Ucd9012ControllerDir::StreamLevel::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<Kiv::NboAttrLog::FlowOut,
                                           Ucd9012ControllerDir::powerControllerId - 1, 0, 0xe> {
public:
  // A `powerController` name still to be sent.
  class KivKivIsPowerControllerDirty
      : public Kiv::NboAttrLog::DirtyKey<KivKivIsPowerControllerDirty, Kiv::Name> {
  public:
    using DirtyKey::DirtyKey;
  };
  // A `ucd9032PowerController` name still to be sent.
  class KivKivIsUcd9032PowerControllerDirty
      : public Kiv::NboAttrLog::DirtyKey<KivKivIsUcd9032PowerControllerDirty, Kiv::Name> {
  public:
    using DirtyKey::DirtyKey;
  };
  // A `psocPowerController` name still to be sent.
  class KivKivIsPsocPowerControllerDirty
      : public Kiv::NboAttrLog::DirtyKey<KivKivIsPsocPowerControllerDirty, Kiv::Name> {
  public:
    using DirtyKey::DirtyKey;
  };
  using KivIsPowerControllerDirtySet =
      Kiv::NboAttrLog::DirtyKeySet<KivKivIsPowerControllerDirty, Kiv::Name>;
  using KivIsUcd9032PowerControllerDirtySet =
      Kiv::NboAttrLog::DirtyKeySet<KivKivIsUcd9032PowerControllerDirty, Kiv::Name>;
  using KivIsPsocPowerControllerDirtySet =
      Kiv::NboAttrLog::DirtyKeySet<KivKivIsPsocPowerControllerDirty, Kiv::Name>;

  using FlowOutMarks::FlowOutMarks;
  ~FlowOut() override;

  Kiv::U32& kivDirtyBitSet0() noexcept { return kivMarks(); }
  Kiv::U32 kivDirtyBitSet0() const noexcept { return kivMarks(); }
  // clang-format off
  void kivPowerControllerHasSyncedIs(bool v) noexcept { kivHasSyncedIs(Ucd9012ControllerDir::powerControllerId, v); }
  void kivUcd9032PowerControllerHasSyncedIs(bool v) noexcept { kivHasSyncedIs(Ucd9012ControllerDir::ucd9032PowerControllerId, v); }
  void kivPsocPowerControllerHasSyncedIs(bool v) noexcept { kivHasSyncedIs(Ucd9012ControllerDir::psocPowerControllerId, v); }

  // The dirty name sets: add an entry, set a name's flag (adding it),
  // remove a name or the iterator's entry (its flag; false when there was
  // none).
  KivIsPowerControllerDirtySet& kivIsPowerControllerDirty() noexcept { return powerController_; }
  KivIsPowerControllerDirtySet const& kivIsPowerControllerDirty() const noexcept { return powerController_; }
  Kiv::Ptr<KivKivIsPowerControllerDirty> newKivIsPowerControllerDirty(Kiv::Name const& key, bool flag) { return powerController_.newEntry(key, flag); }
  void kivIsPowerControllerDirtyIs(Kiv::Name const& key, bool flag) { powerController_.is(key, flag); }
  bool kivIsPowerControllerDirtyDel(Kiv::Name const& key) noexcept { return powerController_.del(key); }
  bool kivIsPowerControllerDirtyDel(KivIsPowerControllerDirtySet::Iterator& it) noexcept { return powerController_.del(it); }

  KivIsUcd9032PowerControllerDirtySet& kivIsUcd9032PowerControllerDirty() noexcept { return ucd9032PowerController_; }
  KivIsUcd9032PowerControllerDirtySet const& kivIsUcd9032PowerControllerDirty() const noexcept { return ucd9032PowerController_; }
  Kiv::Ptr<KivKivIsUcd9032PowerControllerDirty> newKivIsUcd9032PowerControllerDirty(Kiv::Name const& key, bool flag) { return ucd9032PowerController_.newEntry(key, flag); }
  void kivIsUcd9032PowerControllerDirtyIs(Kiv::Name const& key, bool flag) { ucd9032PowerController_.is(key, flag); }
  bool kivIsUcd9032PowerControllerDirtyDel(Kiv::Name const& key) noexcept { return ucd9032PowerController_.del(key); }
  bool kivIsUcd9032PowerControllerDirtyDel(KivIsUcd9032PowerControllerDirtySet::Iterator& it) noexcept { return ucd9032PowerController_.del(it); }

  KivIsPsocPowerControllerDirtySet& kivIsPsocPowerControllerDirty() noexcept { return psocPowerController_; }
  KivIsPsocPowerControllerDirtySet const& kivIsPsocPowerControllerDirty() const noexcept { return psocPowerController_; }
  Kiv::Ptr<KivKivIsPsocPowerControllerDirty> newKivIsPsocPowerControllerDirty(Kiv::Name const& key, bool flag) { return psocPowerController_.newEntry(key, flag); }
  void kivIsPsocPowerControllerDirtyIs(Kiv::Name const& key, bool flag) { psocPowerController_.is(key, flag); }
  bool kivIsPsocPowerControllerDirtyDel(Kiv::Name const& key) noexcept { return psocPowerController_.del(key); }
  bool kivIsPsocPowerControllerDirtyDel(KivIsPsocPowerControllerDirtySet::Iterator& it) noexcept { return psocPowerController_.del(it); }
  // clang-format on

  // Also true while a dirty name set holds an entry, whatever its flag.
  bool hasDirtyAttributes() const override;

private:
  KivIsPowerControllerDirtySet powerController_;
  KivIsUcd9032PowerControllerDirtySet ucd9032PowerController_;
  KivIsPsocPowerControllerDirtySet psocPowerController_;
};

// The directory's state adapter: its level in the frame.
class Ucd9012ControllerDir::KivNboAttrLogSa
    : public Kiv::StateAdapterFrame<Ucd9012ControllerDir::StreamLevel, Ucd9012ControllerDir,
                                    Ucd9012ControllerDir::KivForwarding,
                                    Ucd9012ControllerDir::Notifiee> {
public:
  using StateAdapterFrame::StateAdapterFrame;
};

} // namespace Inventory
