// The parts the model's flow-out states are built of: their mark words and
// their dirty key sets.
#pragma once

#include <Kiv/FlowOut.h>
#include <Kiv/HashMap.h>

namespace Inventory {

// The marks of a model adapter's flow-out state, on `Base`: one word in
// which bit (id - kFirst) belongs to attribute id. A bit of kDirty is set
// while a scalar's change is unsent; a bit of kSynced once a collection has
// gone whole. Built with a start id, it counts every attribute from that id
// on (compared unsigned) as unsent, and every one before it as sent.
template <class Base, Kiv::AttributeId kFirst, Kiv::U32 kDirty, Kiv::U32 kSynced>
class KivFlowOutMarks : public Base {
public:
  static constexpr Kiv::U32 kDirtyBits = kDirty;
  static constexpr Kiv::U32 kSyncedBits = kSynced;

  KivFlowOutMarks(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                  Kiv::Ptr<Kiv::StreamAdapter> const& adapter, Kiv::ConnectDesc const& connection,
                  bool b, Kiv::AttributeId startAttributeId)
      : Base(out, adapter, connection, b, startAttributeId) {
    for (Kiv::U32 i = 0; i < 32; ++i) {
      bool const unsent =
          Kiv::NboAttrLog::FlowOut::marks(startAttributeId, kFirst + static_cast<Kiv::I32>(i));
      Kiv::U32 const bit = Kiv::U32{1} << i;
      if (((kDirty & bit) && unsent) || ((kSynced & bit) && !unsent)) marks_ |= bit;
    }
  }

  // The mark word, to read or change in place.
  Kiv::U32& kivMarks() noexcept { return marks_; }
  Kiv::U32 kivMarks() const noexcept { return marks_; }

  // The dirty bit of scalar `id`, this class's or a base class's.
  bool kivIsDirty(Kiv::AttributeId id) const noexcept {
    if (Kiv::U32 const bit = bitOf(id, kDirty)) return marks_ & bit;
    if constexpr (requires(Base const& b) { b.kivIsDirty(id); }) return Base::kivIsDirty(id);
    return false;
  }
  void kivIsDirtyIs(Kiv::AttributeId id, bool dirty) noexcept {
    if (Kiv::U32 const bit = bitOf(id, kDirty)) return markIs(bit, dirty);
    if constexpr (requires(Base & b) { b.kivIsDirtyIs(id, dirty); }) Base::kivIsDirtyIs(id, dirty);
  }
  // The synced bit of collection `id`.
  bool kivHasSynced(Kiv::AttributeId id) const noexcept { return marks_ & bitOf(id, kSynced); }
  void kivHasSyncedIs(Kiv::AttributeId id, bool synced) noexcept {
    if (Kiv::U32 const bit = bitOf(id, kSynced)) markIs(bit, synced);
  }

  // What the base has left, a dirty scalar, or a collection not yet whole.
  bool hasDirtyAttributes() const override {
    return Base::hasDirtyAttributes() || (marks_ & kDirty) != 0 || (marks_ & kSynced) != kSynced;
  }

private:
  // The bit of `id` when it is one of `mask`, else 0.
  static constexpr Kiv::U32 bitOf(Kiv::AttributeId id, Kiv::U32 mask) noexcept {
    if (id < kFirst || id - kFirst >= 32) return 0;
    return mask & (Kiv::U32{1} << (id - kFirst));
  }
  void markIs(Kiv::U32 bit, bool on) noexcept { marks_ = on ? marks_ | bit : marks_ & ~bit; }

  Kiv::U32 marks_ = 0;
};

// One entry of a dirty key set: the key of a collection member whose change
// is still to be sent, and its flag. `Self` is the entry class.
template <class Self, class Key> class KivDirtyKey : public Kiv::PtrInterface {
public:
  KivDirtyKey(Key key, bool flag) noexcept : key_(std::move(key)), flag_(flag) {}

  Key const& fwkKey() const noexcept { return key_; }
  bool flag() const noexcept { return flag_; }
  void flagIs(bool flag) noexcept { flag_ = flag; }

private:
  template <class, class, class> friend class Kiv::HashMap;
  Kiv::Ptr<Self> fwkHmNext_;
  Key key_;
  bool flag_;
};

// The keys of one collection whose change is still to be sent: a hash map
// holding one counted entry per key. An entry counts whatever its flag.
template <class Entry, class Key> class KivDirtyKeySet {
public:
  using Map = Kiv::HashMap<Entry, Key>;
  using Iterator = typename Map::Iterator;

  bool empty() const noexcept { return map_.empty(); }
  Kiv::U32 size() const noexcept { return map_.size(); }
  Entry const* find(Key const& key) const noexcept { return map_.find(key); }
  Iterator iterator() noexcept { return map_.iterator(); }

  // A new entry for `key`; null, changing nothing, when `key` has one.
  Kiv::Ptr<Entry> newEntry(Key const& key, bool flag) {
    Kiv::Ptr<Entry> entry = Kiv::make<Entry>(key, flag);
    return map_.insert(entry.ptr()) ? entry : nullptr;
  }
  // Gives `key`'s entry `flag`, adding one when there is none.
  void is(Key const& key, bool flag) {
    if (Entry* entry = map_.find(key))
      entry->flagIs(flag);
    else
      newEntry(key, flag);
  }
  // Removes `key`'s entry: its flag, or false when there was none.
  bool del(Key const& key) noexcept { return flagOf(map_.remove(key)); }
  // Removes the entry the iterator stands on, when it is still in the set.
  bool del(Iterator& it) noexcept { return flagOf(map_.removeMember(it.ptr())); }

private:
  static bool flagOf(Kiv::Ptr<Entry> const& entry) noexcept { return entry && entry->flag(); }

  Map map_;
};

// A keyed collection as the framework's shared dump walks it: its live
// map, its synced bit and dirty key set in the flow-out state `fo` (the set
// picked by `select`), and the writers of a member and of a dirty key.
template <class FlowOut, class Map, class Select, class Write, class WriteKey>
class KivCollectionDump {
public:
  KivCollectionDump(Map const& map, FlowOut* fo, Kiv::AttributeId id, Select select, Write write,
                    WriteKey writeKey)
      : map_(map), fo_(fo), id_(id), select_(select), write_(write), writeKey_(writeKey) {}

  Map const& map() const noexcept { return map_; }
  bool synced() const noexcept { return fo_->kivHasSynced(id_); }
  void syncedIs(bool v) noexcept { fo_->kivHasSyncedIs(id_, v); }
  auto& dirty() noexcept { return select_(*fo_); }
  void write(typename Map::element_type const& member) { write_(member); }
  void writeKey(typename Map::key_type const& key) { writeKey_(key); }

private:
  Map const& map_;
  FlowOut* fo_;
  Kiv::AttributeId id_;
  Select select_;
  Write write_;
  WriteKey writeKey_;
};

template <class FlowOut, class Map, class Select, class Write, class WriteKey>
KivCollectionDump<FlowOut, Map, Select, Write, WriteKey>
kivCollectionDump(Map const& map, FlowOut* fo, Kiv::AttributeId id, Select select, Write write,
                  WriteKey writeKey) {
  return {map, fo, id, select, write, writeKey};
}

} // namespace Inventory
