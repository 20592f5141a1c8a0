// The state adapter of a controller of any kind: its own attributes, rails
// and reload-cause tables.
#pragma once

#include <Inventory/MemberStreamMethods.h>
#include <Inventory/PowerControllerKivNboAttrLogSa.h>
#include <Inventory/Ucd9012ControllerBase.h>
#include <Inventory/VoltageRailKivNboAttrLogSa.h>
#include <Kiv/DirtyKeys.h>
#include <Kiv/StateAdapterFrame.h>
#include <Kiv/TableFields.h>
#include <Kiv/TableLine.h>

namespace Inventory {

// What a controller's adapter streams of the controller's own attributes
// and collections, on top of the power controller's. The adapters of the
// kinds stand on it.
class Ucd9012ControllerBase::StreamLevel
    : public Kiv::StateAdapterLevel<Ucd9012ControllerBase::StreamLevel,
                                    PowerController::KivNboAttrLogSa, Ucd9012ControllerBase> {
public:
  class FlowOut;
  using StateAdapterLevel::StateAdapterLevel;

  // The power controller's pass, then the own attributes in id order.
  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  // The power controller's part, then the rails, so they are announced.
  void kivInstantiateSerialize() override;
  // Runs the change handler of `id`; a collection's key is read from `key`.
  void doNotification(Kiv::AttributeId id, void* key) override;
  // A collection's incoming transaction marker: an opening one marks its
  // members, a closing one removes those no record confirmed since.
  void handleAttrTransaction(Kiv::AttributeId id, AttrTransactionType type, Kiv::U32 n) override;
  // Frees what a paused pass kept of the attribute it stopped at.
  void freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& flowOut) override;
  // Then takes the rails' adapters off the old output.
  void doRemountSelf(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) override;
  // Then the collections' transactions, as once built.
  void syncModeIs(SyncMode mode) override;
  // Once built (by the frame): the collections' transactions.
  void onBuilt() { syncTransactions(); }

  // The change handlers of the own attributes, in table order; a
  // collection's takes the key, and the rails' comes with the rest of their
  // operations (Inventory/MemberStreamMethods.h).
  // clang-format off
#define PELMORA_CONTROLLER_ATTR(Name, name, id) virtual void on##Name();
#define PELMORA_CONTROLLER_RAILS(Name, name, id)                                                   \
  PELMORA_MEMBER_STREAM_DECLARATIONS(Name, name, Kiv::U8, VoltageRail)
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V) virtual void on##Name(Kiv::U32 key);
#include <Inventory/Ucd9012ControllerBase.def>
  // clang-format on

  // Each text: sends it as far as it can; true when nothing of it is left.
#define PELMORA_CONTROLLER_TEXT(Name, name, id) bool kivHandle##Name##Serialize();
#include <Inventory/Ucd9012ControllerBase.def>

  // Write (or defer) one member's record of each value collection: a
  // value, or with `isRemoval` the removal of its key.
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V)                                               \
  void kivHandle##Name##SerializeSing(Kiv::U32 key, V const& value, bool isRemoval);
#include <Inventory/Ucd9012ControllerBase.def>
  // The collections' dumps; true when nothing of the collection is left.
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V) bool kivHandle##Name##SerializeColl();
#include <Inventory/Ucd9012ControllerBase.def>

protected:
  // While a record of a synchronising peer is applied, opens (sync mode
  // resync) or closes (any other) the transaction of each collection.
  void syncTransactions();

private:
  friend class StateAdapterLevel;
  template <class L> friend struct Kiv::MemberStream;
  friend class Ucd9012ControllerBase::_Type;
  template <class Table> friend struct Kiv::TableFields;
  // The descriptor kept at load of own attribute `id`.
  static Kiv::KivAttr const* attrFor(Kiv::AttributeId id) noexcept;
  // The records this level decodes: its own attributes' and collections'
  // and the containers, and its decoder (StateAdapterLevel::decodeRecord).
  static constexpr bool kivDecodes(Kiv::AttributeId id) noexcept {
    using Shape = Kiv::TableShape<Ucd9012ControllerBase::Attrs>;
    Kiv::AttributeId const own = id < 0 ? -id : id;
    return own == kContainerAttrId || (own >= Shape::kFirst && own <= Shape::kLast);
  }
  bool decodeOwn(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                 IncomingRecord const& record);
  // The decoder's part for the own attributes, by the attribute table.
  bool ownIn(Kiv::AttributeId id, Kiv::U32 n, IncomingRecord const& record,
             Ucd9012ControllerBase& c, Container const* container);

  // The member insert being applied, if any.
  ApplyingInsert<Kiv::U8> applyingInsert_;
};

namespace detail {
using ControllerShape = Kiv::TableShape<Ucd9012ControllerBase::Attrs>;
static_assert(ControllerShape::kFirst == Ucd9012ControllerBase::hasWatchdogId);
// KivDirtyBitSet3 as the attribute log lays it out: the table's first 14
// attributes keep their bits whatever is added after them.
static_assert((ControllerShape::kDirty & 0x3fff) == 0x38f3 &&
                  (ControllerShape::kSynced & 0x3fff) == 0x70c,
              "KivDirtyBitSet3 as the attribute table lays it out");
} // namespace detail

// What a controller's adapter still has to send of its own attributes. In
// `KivDirtyBitSet3`, bit (id - hasWatchdogId) of each attribute: set while
// a scalar's change is unsent, set once a collection has gone whole. Each
// collection also has the set of its keys still to be sent.
class Ucd9012ControllerBase::StreamLevel::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<
          PowerController::KivNboAttrLogSa::FlowOut, detail::ControllerShape::kFirst,
          detail::ControllerShape::kDirty, detail::ControllerShape::kSynced> {
public:
  using FlowOutMarks::FlowOutMarks;
  ~FlowOut() override;

  Kiv::U32& kivDirtyBitSet3() noexcept { return markWord(); }
  Kiv::U32 kivDirtyBitSet3() const noexcept { return markWord(); }

  // Each scalar's dirty bit and each collection's synced bit, by name; and
  // each collection's set of keys still to be sent (an entry class, the
  // set, and its operations: add an entry, set a key's flag (adding it),
  // remove a key or the iterator's entry (its flag; false when none)).
  // clang-format off
#define PELMORA_CONTROLLER_ATTR(Name, name, id) \
  void kivIs##Name##DirtyIs(bool v) noexcept { isDirtyIs(id, v); }
#define PELMORA_CONTROLLER_KEYED(Name, name, id, Key)                                              \
  void kiv##Name##HasSyncedIs(bool v) noexcept { hasSyncedIs(id, v); }                          \
  class KivKivIs##Name##Dirty : public Kiv::NboAttrLog::DirtyKey<KivKivIs##Name##Dirty, Key> {    \
  public:                                                                                          \
    using DirtyKey::DirtyKey;                                                                      \
  };                                                                                               \
  using KivIs##Name##DirtySet = Kiv::NboAttrLog::DirtyKeySet<KivKivIs##Name##Dirty, Key>;          \
  KivIs##Name##DirtySet& kivIs##Name##Dirty() noexcept { return name##_; }                         \
  KivIs##Name##DirtySet const& kivIs##Name##Dirty() const noexcept { return name##_; }             \
  Kiv::Ptr<KivKivIs##Name##Dirty> newKivIs##Name##Dirty(Key key, bool flag) { return name##_.newEntry(key, flag); } \
  void kivIs##Name##DirtyIs(Key key, bool flag) { name##_.is(key, flag); }                         \
  bool kivIs##Name##DirtyDel(Key key) noexcept { return name##_.del(key); }                        \
  bool kivIs##Name##DirtyDel(KivIs##Name##DirtySet::Iterator& it) noexcept { return name##_.del(it); }
#define PELMORA_CONTROLLER_RAILS(Name, name, id) PELMORA_CONTROLLER_KEYED(Name, name, id, Kiv::U8)
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V) PELMORA_CONTROLLER_KEYED(Name, name, id, Kiv::U32)
#include <Inventory/Ucd9012ControllerBase.def>
#undef PELMORA_CONTROLLER_KEYED
  // clang-format on

  // The key set of collection `kId`, for the field policies.
  template <Kiv::AttributeId kId> auto& dirtyKeys() noexcept {
#define PELMORA_CONTROLLER_RAILS(Name, name, id)                                                   \
  if constexpr (kId == id)                                                                         \
    return name##_;                                                                                \
  else
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V) PELMORA_CONTROLLER_RAILS(Name, name, id)
#include <Inventory/Ucd9012ControllerBase.def>
    static_assert(kId != kId, "no collection of the controller has that id");
  }

  // Also true while a dirty key set holds an entry, whatever its flag.
  bool hasDirtyAttributes() const override;

private:
#define PELMORA_CONTROLLER_RAILS(Name, name, id) KivIs##Name##DirtySet name##_;
#define PELMORA_CONTROLLER_VALUES(Name, name, id, V) KivIs##Name##DirtySet name##_;
#include <Inventory/Ucd9012ControllerBase.def>
};

// The controller base's state adapter: its level in the frame.
class Ucd9012ControllerBase::KivNboAttrLogSa
    : public Kiv::StateAdapterFrame<Ucd9012ControllerBase::StreamLevel, Ucd9012ControllerBase,
                                    Ucd9012ControllerBase::ChangeForwarding,
                                    Ucd9012ControllerBase::Notifiee> {
public:
  using StateAdapterFrame::StateAdapterFrame;
};

} // namespace Inventory
