// The keys of a collection whose changes a flow-out state still has to
// send, and a collection as the shared dump walks it.
#pragma once

#include <Kiv/HashMap.h>
#include <Kiv/Ptr.h>

namespace Kiv::NboAttrLog {

// One entry of a dirty key set: the key of a collection member whose change
// is still to be sent, and its flag. `Self` is the entry class.
template <class Self, class Key> class DirtyKey : public PtrInterface {
public:
  DirtyKey(Key key, bool flag) noexcept : key_(std::move(key)), flag_(flag) {}

  Key const& fwkKey() const noexcept { return key_; }
  bool flag() const noexcept { return flag_; }
  void flagIs(bool flag) noexcept { flag_ = flag; }

private:
  Key key_;
  bool flag_;
};

// The keys of one collection whose change is still to be sent: a hash map
// holding one counted entry per key. An entry counts whatever its flag.
template <class Entry, class Key> class DirtyKeySet {
public:
  using Map = HashMap<Entry, Key>;
  using Iterator = typename Map::Iterator;

  bool empty() const noexcept { return map_.empty(); }
  U32 size() const noexcept { return map_.size(); }
  Entry const* find(Key const& key) const noexcept { return map_.find(key); }
  Iterator iterator() noexcept { return map_.iterator(); }

  // A new entry for `key`; null, changing nothing, when `key` has one.
  Ptr<Entry> newEntry(Key const& key, bool flag) {
    Ptr<Entry> entry = make<Entry>(key, flag);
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
  static bool flagOf(Ptr<Entry> const& entry) noexcept { return entry && entry->flag(); }

  Map map_;
};

// A keyed collection as the shared dump walks it: its live map, its synced
// bit and dirty key set in the flow-out state `fo` (the set picked by
// `select`, asked only when there is a state), and the writers of a member
// and of a dirty key.
template <class FlowOut, class Map, class Select, class Write, class WriteKey>
class CollectionDump {
public:
  CollectionDump(Map const& map, FlowOut* fo, AttributeId id, Select select, Write write,
                 WriteKey writeKey)
      : map_(map), fo_(fo), id_(id), select_(select), write_(write), writeKey_(writeKey) {}

  Map const& map() const noexcept { return map_; }
  bool synced() const noexcept { return fo_->hasSynced(id_); }
  void syncedIs(bool v) noexcept { fo_->hasSyncedIs(id_, v); }
  auto& dirty() noexcept { return select_(*fo_); }
  void write(typename Map::element_type const& member) { write_(member); }
  void writeKey(typename Map::key_type const& key) { writeKey_(key); }

private:
  Map const& map_;
  FlowOut* fo_;
  AttributeId id_;
  Select select_;
  Write write_;
  WriteKey writeKey_;
};

template <class FlowOut, class Map, class Select, class Write, class WriteKey>
CollectionDump<FlowOut, Map, Select, Write, WriteKey>
collectionDump(Map const& map, FlowOut* fo, AttributeId id, Select select, Write write,
               WriteKey writeKey) {
  return {map, fo, id, select, write, writeKey};
}

} // namespace Kiv::NboAttrLog
