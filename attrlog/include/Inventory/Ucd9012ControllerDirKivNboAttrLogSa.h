// The state adapter of a controller directory: its member collections.
#pragma once

#include <Inventory/MemberStreamMethods.h>
#include <Inventory/Ucd9012ControllerDir.h>
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>
#include <Kiv/DirtyKeys.h>
#include <Kiv/StateAdapterFrame.h>
#include <Kiv/TableFields.h>

namespace Inventory {

// What a directory's adapter streams: its members, each collection
// through Kiv::MemberStream, on one attribute-log output. Its observer
// stands at the head of the directory's observer list.
class Ucd9012ControllerDir::StreamLevel
    : public Kiv::StateAdapterLevel<Ucd9012ControllerDir::StreamLevel, Kiv::Entity::KivNboAttrLogSa,
                                    Ucd9012ControllerDir> {
public:
  class FlowOut;
  using StateAdapterLevel::StateAdapterLevel;

  // The collections in id order, each whole and then its dirty names.
  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId startAttributeId) override;
  // Frees the resume name of a paused member dump; nothing else.
  void freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& flowOut) override;
  // Every member of every collection, so each is announced.
  void kivInstantiateSerialize() override;
  // An opening marker marks a collection's members stale; a closing one
  // removes those no insert confirmed since.
  void handleAttrTransaction(Kiv::AttributeId id, AttrTransactionType type, Kiv::U32 n) override;
  // Runs the change handler of collection `id` for the name at `key`.
  void doNotification(Kiv::AttributeId id, void* key) override;
  // Then the collections' transactions, as once built.
  void syncModeIs(SyncMode mode) override;
  // Once built (by the frame): the collections' transactions.
  void onBuilt() { syncTransactions(); }
  // Then takes the members' adapters off the old output.
  void doRemountSelf(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) override;

  // Each collection's operations (Inventory/MemberStreamMethods.h).
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  PELMORA_MEMBER_STREAM_DECLARATIONS(Coll, coll, Kiv::Name, Kind)
#include <Inventory/Ucd9012ControllerDir.def>
  // clang-format on

protected:
  // While a record of a synchronising peer is applied, opens (sync mode
  // resync) or closes (any other) the transaction of each collection.
  void syncTransactions();

private:
  friend class StateAdapterLevel;
  template <class L> friend struct Kiv::MemberStream;
  friend class Ucd9012ControllerDir::_Type;
  template <class Table> friend struct Kiv::TableFields;
  // The descriptor kept at load of collection `id`.
  static Kiv::KivAttr const* attrFor(Kiv::AttributeId id) noexcept;
  // The records this level decodes: its collections' and the containers,
  // and its decoder (StateAdapterLevel::decodeRecord).
  static constexpr bool kivDecodes(Kiv::AttributeId id) noexcept {
    return id == kContainerAttrId || id == -kContainerAttrId ||
           Kiv::TableFields<Ucd9012ControllerDir::Attrs>::has(id);
  }
  bool decodeOwn(Kiv::AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                 IncomingRecord const& record);

  // The member insert being applied, if any.
  ApplyingInsert<Kiv::Name> applyingInsert_;
};

namespace detail {
using DirShape = Kiv::TableShape<Ucd9012ControllerDir::Attrs>;
// KivDirtyBitSet0 counts from 257, the id before the first collection.
inline constexpr Kiv::AttributeId kDirMarksFirst = DirShape::kFirst - 1;
static_assert(DirShape::kFirst == Ucd9012ControllerDir::powerControllerId &&
                  ((DirShape::kSynced << 1) & 0xe) == 0xe,
              "KivDirtyBitSet0 as the attribute table lays it out");
} // namespace detail

// What a directory's adapter still has to send. In `KivDirtyBitSet0`, bit
// (id - 257) of each collection (0x2 the first), set once it has gone
// whole.
// Each collection also has the set of its member names still to be sent.
class Ucd9012ControllerDir::StreamLevel::FlowOut
    : public Kiv::NboAttrLog::FlowOutMarks<Kiv::NboAttrLog::FlowOut, detail::kDirMarksFirst, 0,
                                           detail::DirShape::kSynced << 1> {
public:
  using FlowOutMarks::FlowOutMarks;
  ~FlowOut() override;

  Kiv::U32& kivDirtyBitSet0() noexcept { return markWord(); }
  Kiv::U32 kivDirtyBitSet0() const noexcept { return markWord(); }

  // Each collection's synced bit, by name, and its set of names still to
  // be sent: an entry class, the set, and its operations (add an entry,
  // set a name's flag (adding it), remove a name or the iterator's entry
  // (its flag; false when there was none)).
  // clang-format off
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  void kiv##Coll##HasSyncedIs(bool v) noexcept { hasSyncedIs(id, v); }                          \
  class KivKivIs##Coll##Dirty : public Kiv::NboAttrLog::DirtyKey<KivKivIs##Coll##Dirty, Kiv::Name> { \
  public:                                                                                          \
    using DirtyKey::DirtyKey;                                                                      \
  };                                                                                               \
  using KivIs##Coll##DirtySet = Kiv::NboAttrLog::DirtyKeySet<KivKivIs##Coll##Dirty, Kiv::Name>;    \
  KivIs##Coll##DirtySet& kivIs##Coll##Dirty() noexcept { return coll##_; }                         \
  KivIs##Coll##DirtySet const& kivIs##Coll##Dirty() const noexcept { return coll##_; }             \
  Kiv::Ptr<KivKivIs##Coll##Dirty> newKivIs##Coll##Dirty(Kiv::Name const& key, bool flag) { return coll##_.newEntry(key, flag); } \
  void kivIs##Coll##DirtyIs(Kiv::Name const& key, bool flag) { coll##_.is(key, flag); }            \
  bool kivIs##Coll##DirtyDel(Kiv::Name const& key) noexcept { return coll##_.del(key); }           \
  bool kivIs##Coll##DirtyDel(KivIs##Coll##DirtySet::Iterator& it) noexcept { return coll##_.del(it); }
#include <Inventory/Ucd9012ControllerDir.def>
  // clang-format on

  // The name set of collection `kId`, for the field policies.
  template <Kiv::AttributeId kId> auto& dirtyKeys() noexcept {
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind)                                                  \
  if constexpr (kId == id)                                                                         \
    return coll##_;                                                                                \
  else
#include <Inventory/Ucd9012ControllerDir.def>
    static_assert(kId != kId, "no collection of the directory has that id");
  }

  // Also true while a dirty name set holds an entry, whatever its flag.
  bool hasDirtyAttributes() const override;

private:
#define PELMORA_DIR_MEMBERS(Coll, coll, id, Kind) KivIs##Coll##DirtySet coll##_;
#include <Inventory/Ucd9012ControllerDir.def>
};

// The directory's state adapter: its level in the frame.
class Ucd9012ControllerDir::KivNboAttrLogSa
    : public Kiv::StateAdapterFrame<Ucd9012ControllerDir::StreamLevel, Ucd9012ControllerDir,
                                    Ucd9012ControllerDir::ChangeForwarding,
                                    Ucd9012ControllerDir::Notifiee> {
public:
  using StateAdapterFrame::StateAdapterFrame;
};

} // namespace Inventory
