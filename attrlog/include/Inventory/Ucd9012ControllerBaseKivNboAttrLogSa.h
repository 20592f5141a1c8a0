// The state adapter of a controller of any kind: its own attributes, rails
// and reload-cause tables.
#pragma once

#include <Inventory/NboAttrLogFlowOut.h>
#include <Inventory/PowerControllerKivNboAttrLogSa.h>
#include <Inventory/Ucd9012ControllerBase.h>
#include <Inventory/VoltageRailKivNboAttrLogSa.h>

namespace Inventory {

// Streams a controller's own attributes and collections (642-655) on top
// of the power controller's. The adapters of the four kinds stand on it.
class Ucd9012ControllerBase::KivNboAttrLogSa : public PowerController::KivNboAttrLogSa {
public:
  class FlowOut;
  class KivNboAttrLogSaAdapter_;
  // Forwards a controller's own changes to the adapter; the kinds'

  KivNboAttrLogSa(Kiv_BitSet bits, Kiv::Ptr<Ucd9012ControllerBase> const& entity, Kiv::U32 n,
                  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent);
  ~KivNboAttrLogSa() override;

  // The controller, or null.
  Kiv::Ptr<Ucd9012ControllerBase> notifier() const noexcept;
  // The flow-out state when it is this class's.
  Kiv::Ptr<FlowOut> flowOut() const noexcept;
  KivNboAttrLogSaAdapter_* kivNboAttrLogSaAdapter() const noexcept { return observer_.ptr(); }
  // The observer registered on the controller: this class's, or a kind's.
  virtual Ucd9012ControllerBase::NotifieeConst* kivObserver() const noexcept;

  void hasNotificationActiveIs(bool active) override;
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& entity) override;
  // The power controller's pass, then the own attributes from 642 to 655.
  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  // The power controller's part, then the rails, so they are announced.
  void kivInstantiateSerialize() override;
  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                               Kiv::ConnectDesc const& connection, bool b,
                                               Kiv::AttributeId startAttributeId) override;
  // Runs the change handler of `id`; a collection's key is read from `key`.
  void doNotification(Kiv::AttributeId id, void* key) override;
  // A collection's incoming transaction marker: an opening one marks its
  // members, a closing one removes those no record confirmed since.
  void handleAttrTransaction(Kiv::AttributeId id, AttrTransactionType type, Kiv::U32 n) override;
  // Frees what a paused pass kept of the attribute it stopped at.
  void freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& flowOut) override;
  // Then takes the rails' adapters off the old output.
  void doRemountSelf(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) override;
  // Then the collections' transactions, as at construction.
  void syncModeIs(SyncMode mode) override;
  void kivDoZombieReactors(bool zombie) override;

  // The change handlers of the own attributes, in attribute order.
  virtual void onHasWatchdog();
  virtual void onIsMainController();
  virtual void onRail(Kiv::U8 id);
  virtual void onExternalVoltageRail(Kiv::U32 key);
  virtual void onLocation();
  virtual void onKernelPanicEeprom();
  virtual void onKernelPanicEepromWriteProtect();
  virtual void onReloadCauseSortKey();
  virtual void onCause(Kiv::U32 key);
  virtual void onPsocCause(Kiv::U32 key);
  virtual void onPageFaultCause(Kiv::U32 key);
  virtual void onShutdownEnabled();
  virtual void onPollingEnabled();
  virtual void onInMainPowerDomain();

  // Sends `location` as far as it can; true when nothing of it is left.
  bool kivHandleLocationSerialize();

  // Write (or defer) one member's record: a value, or with `isRemoval` the
  // removal of its key.
  void kivHandleExternalVoltageRailSerializeSing(Kiv::U32 key, ExternalVoltageRail value,
                                                 bool isRemoval);
  void kivHandleCauseSerializeSing(Kiv::U32 key, Cause const& value, bool isRemoval);
  void kivHandlePsocCauseSerializeSing(Kiv::U32 key, PsocCause const& value, bool isRemoval);
  void kivHandlePageFaultCauseSerializeSing(Kiv::U32 key, PageFaultCause const& value,
                                            bool isRemoval);
  // Announces `rail` through its child adapter, or with a null rail sends
  // the removal of `id`. While an incoming insert of `id` is applied, binds
  // the rail's adapter to the peer's entity id instead.
  void kivHandleRailSerializeSing(Kiv::U8 id, Kiv::Ptr<VoltageRail> const& rail);

  // The collections' dumps; true when nothing of the collection is left.
  bool kivHandleRailSerializeColl();
  bool kivHandleExternalVoltageRailSerializeColl();
  bool kivHandleCauseSerializeColl();
  bool kivHandlePsocCauseSerializeColl();
  bool kivHandlePageFaultCauseSerializeColl();

  // Finds or makes `rail`'s child adapter on this adapter's output and,
  // unless it was announced already, writes its insert record. `out` is
  // not read: callers pass this adapter's own output.
  Kiv::Ptr<VoltageRail::KivNboAttrLogSa>
  railNboAttrLogAdapterIs(Kiv_BitSet bits, Kiv::Ptr<VoltageRail> const& rail, Kiv::U32 n,
                          Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent);
  // Takes `rail`'s adapter on this adapter's output off it and returns it.
  Kiv::Ptr<VoltageRail::KivNboAttrLogSa>
  railNboAttrLogAdapterDel(Kiv::Ptr<VoltageRail> const& rail);
  // Always null: a rail's adapter is found through the rail's own hooks.
  Kiv::Ptr<VoltageRail::KivNboAttrLogSa> railNboAttrLogAdapter(Kiv::Ptr<VoltageRail const> const&);
  Kiv::Ptr<VoltageRail::KivNboAttrLogSa const>
  railNboAttrLogAdapter(Kiv::Ptr<VoltageRail const> const& rail) const;

protected:
  // While a record of a synchronising peer is applied, opens (sync mode
  // resync) or closes (any other) the transaction of each collection.
  void kivSyncTransactions();
  void kivDeserialize(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                      IncomingRecord const& record) override;

private:
  // The descriptor kept at load of own attribute `id`.
  static Kiv::KivAttr const* kivAttrFor(Kiv::AttributeId id) noexcept;
  // The child adapter of `rail`, and its insert record: when it was not
  // announced yet, or `always` (inside a whole dump, where the reader
  // confirms members only by their inserts).
  Kiv::Ptr<VoltageRail::KivNboAttrLogSa> kivRailChildIs(Kiv_BitSet bits,
                                                        Kiv::Ptr<VoltageRail> const& rail,
                                                        Kiv::U32 n, Kiv::PtrInterface* parent,
                                                        bool always);
  void kivRailOut(Kiv::U8 id, Kiv::Ptr<VoltageRail> const& rail, bool inDump);
  // Binds `rail`'s adapter to the entity id of the insert being applied.
  void kivRailBind(Kiv::Ptr<VoltageRail> const& rail);
  // The rail's adapter on `out` taken off it.
  static Kiv::Ptr<VoltageRail::KivNboAttrLogSa>
  kivRailAdapterDel(Kiv::Ptr<VoltageRail> const& rail, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out);
  // The decoder's part for the own attributes, by the attribute table.
  void kivOwnIn(Kiv::AttributeId id, Kiv::U32 n, IncomingRecord const& record,
                Ucd9012ControllerBase& c);
  void kivRailIn(Kiv::AttributeId id, IncomingRecord const& record, Ucd9012ControllerBase& c,
                 Container const* container);
  // One value-collection key's record, or its removal; `select` picks the
  // collection's dirty key set.
  template <class Select, class V>
  void kivValueOut(Kiv::AttributeId id, Kiv::U32 key, V const& value, bool isRemoval,
                   Select select);

  Kiv::Ptr<KivNboAttrLogSaAdapter_> observer_;
  ApplyingInsert<Kiv::U8> applyingRail_;
};

namespace detail {
// Bit (id - 642) of the controller's mark word, for each attribute of the
// table that marks it: the scalars, `location` and the references dirty,
// the collections synced.
constexpr Kiv::U32 controllerBit(Kiv::AttributeId id) noexcept {
  return Kiv::U32{1} << (id - Ucd9012ControllerBase::hasWatchdogId);
}
inline constexpr Kiv::U32 kControllerDirtyBits = 0
#define PELMORA_CONTROLLER_SCALAR(N, n, id, T) | controllerBit(id)
#define PELMORA_CONTROLLER_TEXT(N, n, id) | controllerBit(id)
#define PELMORA_CONTROLLER_REFERENCE(N, n, id, T) | controllerBit(id)
#include <Inventory/Ucd9012ControllerBase.def>
    ;
inline constexpr Kiv::U32 kControllerSyncedBits = 0
#define PELMORA_CONTROLLER_RAILS(N, n, id) | controllerBit(id)
#define PELMORA_CONTROLLER_VALUES(N, n, id, V) | controllerBit(id)
#include <Inventory/Ucd9012ControllerBase.def>
    ;
static_assert(kControllerDirtyBits == 0x38f3 && kControllerSyncedBits == 0x70c,
              "KivDirtyBitSet3 as the attribute table lays it out");
} // namespace detail

// What a controller's adapter still has to send of its own attributes. In
// `KivDirtyBitSet3`, bit (id - 642) of each attribute: set while a
// scalar's change is unsent (0x1, 0x2, 0x10-0x80, 0x800-0x2000), set once a
// collection has gone whole (0x4 rail, 0x8 externalVoltageRail, 0x100
// cause, 0x200 psocCause, 0x400 pageFaultCause). Each collection also has
// the set of its keys still to be sent.
class Ucd9012ControllerBase::KivNboAttrLogSa::FlowOut
    : public KivFlowOutMarks<PowerController::KivNboAttrLogSa::FlowOut,
                             Ucd9012ControllerBase::hasWatchdogId, detail::kControllerDirtyBits,
                             detail::kControllerSyncedBits> {
public:
  // A rail id still to be sent.
  class KivKivIsRailDirty : public KivDirtyKey<KivKivIsRailDirty, Kiv::U8> {
  public:
    using KivDirtyKey::KivDirtyKey;
  };
  // An `externalVoltageRail` key still to be sent.
  class KivKivIsExternalVoltageRailDirty
      : public KivDirtyKey<KivKivIsExternalVoltageRailDirty, Kiv::U32> {
  public:
    using KivDirtyKey::KivDirtyKey;
  };
  // A `cause` key still to be sent.
  class KivKivIsCauseDirty : public KivDirtyKey<KivKivIsCauseDirty, Kiv::U32> {
  public:
    using KivDirtyKey::KivDirtyKey;
  };
  // A `psocCause` key still to be sent.
  class KivKivIsPsocCauseDirty : public KivDirtyKey<KivKivIsPsocCauseDirty, Kiv::U32> {
  public:
    using KivDirtyKey::KivDirtyKey;
  };
  // A `pageFaultCause` key still to be sent.
  class KivKivIsPageFaultCauseDirty : public KivDirtyKey<KivKivIsPageFaultCauseDirty, Kiv::U32> {
  public:
    using KivDirtyKey::KivDirtyKey;
  };
  using KivIsRailDirtySet = KivDirtyKeySet<KivKivIsRailDirty, Kiv::U8>;
  using KivIsExternalVoltageRailDirtySet =
      KivDirtyKeySet<KivKivIsExternalVoltageRailDirty, Kiv::U32>;
  using KivIsCauseDirtySet = KivDirtyKeySet<KivKivIsCauseDirty, Kiv::U32>;
  using KivIsPsocCauseDirtySet = KivDirtyKeySet<KivKivIsPsocCauseDirty, Kiv::U32>;
  using KivIsPageFaultCauseDirtySet = KivDirtyKeySet<KivKivIsPageFaultCauseDirty, Kiv::U32>;

  using KivFlowOutMarks::KivFlowOutMarks;
  ~FlowOut() override;

  Kiv::U32& kivDirtyBitSet3() noexcept { return kivMarks(); }
  Kiv::U32 kivDirtyBitSet3() const noexcept { return kivMarks(); }
  // clang-format off
  void kivIsHasWatchdogDirtyIs(bool v) noexcept { kivIsDirtyIs(Ucd9012ControllerBase::hasWatchdogId, v); }
  void kivIsIsMainControllerDirtyIs(bool v) noexcept { kivIsDirtyIs(Ucd9012ControllerBase::isMainControllerId, v); }
  void kivRailHasSyncedIs(bool v) noexcept { kivHasSyncedIs(Ucd9012ControllerBase::railId, v); }
  void kivExternalVoltageRailHasSyncedIs(bool v) noexcept { kivHasSyncedIs(Ucd9012ControllerBase::externalVoltageRailId, v); }
  void kivIsLocationDirtyIs(bool v) noexcept { kivIsDirtyIs(Ucd9012ControllerBase::locationId, v); }
  void kivIsKernelPanicEepromDirtyIs(bool v) noexcept { kivIsDirtyIs(Ucd9012ControllerBase::kernelPanicEepromId, v); }
  void kivIsKernelPanicEepromWriteProtectDirtyIs(bool v) noexcept { kivIsDirtyIs(Ucd9012ControllerBase::kernelPanicEepromWriteProtectId, v); }
  void kivIsReloadCauseSortKeyDirtyIs(bool v) noexcept { kivIsDirtyIs(Ucd9012ControllerBase::reloadCauseSortKeyId, v); }
  void kivCauseHasSyncedIs(bool v) noexcept { kivHasSyncedIs(Ucd9012ControllerBase::causeId, v); }
  void kivPsocCauseHasSyncedIs(bool v) noexcept { kivHasSyncedIs(Ucd9012ControllerBase::psocCauseId, v); }
  void kivPageFaultCauseHasSyncedIs(bool v) noexcept { kivHasSyncedIs(Ucd9012ControllerBase::pageFaultCauseId, v); }
  void kivIsShutdownEnabledDirtyIs(bool v) noexcept { kivIsDirtyIs(Ucd9012ControllerBase::shutdownEnabledId, v); }
  void kivIsPollingEnabledDirtyIs(bool v) noexcept { kivIsDirtyIs(Ucd9012ControllerBase::pollingEnabledId, v); }
  void kivIsInMainPowerDomainDirtyIs(bool v) noexcept { kivIsDirtyIs(Ucd9012ControllerBase::inMainPowerDomainId, v); }

  // The dirty key sets: add an entry, set a key's flag (adding it), remove
  // a key or the iterator's entry (its flag; false when there was none).
  KivIsRailDirtySet& kivIsRailDirty() noexcept { return rail_; }
  KivIsRailDirtySet const& kivIsRailDirty() const noexcept { return rail_; }
  Kiv::Ptr<KivKivIsRailDirty> newKivIsRailDirty(Kiv::U8 key, bool flag) { return rail_.newEntry(key, flag); }
  void kivIsRailDirtyIs(Kiv::U8 key, bool flag) { rail_.is(key, flag); }
  bool kivIsRailDirtyDel(Kiv::U8 key) noexcept { return rail_.del(key); }
  bool kivIsRailDirtyDel(KivIsRailDirtySet::Iterator& it) noexcept { return rail_.del(it); }

  KivIsExternalVoltageRailDirtySet& kivIsExternalVoltageRailDirty() noexcept { return externalVoltageRail_; }
  KivIsExternalVoltageRailDirtySet const& kivIsExternalVoltageRailDirty() const noexcept { return externalVoltageRail_; }
  Kiv::Ptr<KivKivIsExternalVoltageRailDirty> newKivIsExternalVoltageRailDirty(Kiv::U32 key, bool flag) { return externalVoltageRail_.newEntry(key, flag); }
  void kivIsExternalVoltageRailDirtyIs(Kiv::U32 key, bool flag) { externalVoltageRail_.is(key, flag); }
  bool kivIsExternalVoltageRailDirtyDel(Kiv::U32 key) noexcept { return externalVoltageRail_.del(key); }
  bool kivIsExternalVoltageRailDirtyDel(KivIsExternalVoltageRailDirtySet::Iterator& it) noexcept { return externalVoltageRail_.del(it); }

  KivIsCauseDirtySet& kivIsCauseDirty() noexcept { return cause_; }
  KivIsCauseDirtySet const& kivIsCauseDirty() const noexcept { return cause_; }
  Kiv::Ptr<KivKivIsCauseDirty> newKivIsCauseDirty(Kiv::U32 key, bool flag) { return cause_.newEntry(key, flag); }
  void kivIsCauseDirtyIs(Kiv::U32 key, bool flag) { cause_.is(key, flag); }
  bool kivIsCauseDirtyDel(Kiv::U32 key) noexcept { return cause_.del(key); }
  bool kivIsCauseDirtyDel(KivIsCauseDirtySet::Iterator& it) noexcept { return cause_.del(it); }

  KivIsPsocCauseDirtySet& kivIsPsocCauseDirty() noexcept { return psocCause_; }
  KivIsPsocCauseDirtySet const& kivIsPsocCauseDirty() const noexcept { return psocCause_; }
  Kiv::Ptr<KivKivIsPsocCauseDirty> newKivIsPsocCauseDirty(Kiv::U32 key, bool flag) { return psocCause_.newEntry(key, flag); }
  void kivIsPsocCauseDirtyIs(Kiv::U32 key, bool flag) { psocCause_.is(key, flag); }
  bool kivIsPsocCauseDirtyDel(Kiv::U32 key) noexcept { return psocCause_.del(key); }
  bool kivIsPsocCauseDirtyDel(KivIsPsocCauseDirtySet::Iterator& it) noexcept { return psocCause_.del(it); }

  KivIsPageFaultCauseDirtySet& kivIsPageFaultCauseDirty() noexcept { return pageFaultCause_; }
  KivIsPageFaultCauseDirtySet const& kivIsPageFaultCauseDirty() const noexcept { return pageFaultCause_; }
  Kiv::Ptr<KivKivIsPageFaultCauseDirty> newKivIsPageFaultCauseDirty(Kiv::U32 key, bool flag) { return pageFaultCause_.newEntry(key, flag); }
  void kivIsPageFaultCauseDirtyIs(Kiv::U32 key, bool flag) { pageFaultCause_.is(key, flag); }
  bool kivIsPageFaultCauseDirtyDel(Kiv::U32 key) noexcept { return pageFaultCause_.del(key); }
  bool kivIsPageFaultCauseDirtyDel(KivIsPageFaultCauseDirtySet::Iterator& it) noexcept { return pageFaultCause_.del(it); }
  // clang-format on

  // Also true while a dirty key set holds an entry, whatever its flag.
  bool hasDirtyAttributes() const override;

private:
  KivIsRailDirtySet rail_;
  KivIsExternalVoltageRailDirtySet externalVoltageRail_;
  KivIsCauseDirtySet cause_;
  KivIsPsocCauseDirtySet psocCause_;
  KivIsPageFaultCauseDirtySet pageFaultCause_;
};

// The controller adapter's observer.
class Ucd9012ControllerBase::KivNboAttrLogSa::KivNboAttrLogSaAdapter_
    : public Ucd9012ControllerBase::KivForwarding<Kiv::ReactorAdapter<
          Ucd9012ControllerBase::Notifiee, Ucd9012ControllerBase::KivNboAttrLogSa>> {
public:
  using KivForwarding::KivForwarding;
  static Kiv::Ptr<KivNboAttrLogSaAdapter_>
  KivNboAttrLogSaAdapter_Is(Kiv::Ptr<Ucd9012ControllerBase> const& entity,
                            Ucd9012ControllerBase::KivNboAttrLogSa* adapter);
};

} // namespace Inventory
