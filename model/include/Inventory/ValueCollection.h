// Value collections: counted entries that hold a key and a copy of a value,
// and the protocol every such collection of an entity follows.
#pragma once

#include <Kiv/HashMap.h>
#include <Kiv/Ptr.h>
#include <Kiv/Types.h>

#include <type_traits>

namespace Inventory {

// An entry of a value collection. `Self` is the entry class itself.
template <class Self, class Value> class ValueEntry : public Kiv::PtrInterface {
public:
  using ValueType = Value;

  ValueEntry(Kiv::U32 key, Value const& value) noexcept : key_(key), value_(value) {}

  Kiv::U32 key() const noexcept { return key_; }
  Kiv::U32 fwkKey() const noexcept { return key_; }
  Value const& value() const noexcept { return value_; }
  void valueIs(Value const& value) noexcept { value_ = value; }

private:
  Kiv::U32 const key_;
  Value value_;
};

// How a value collection's setters take a value: a small one by value.
template <class V>
using ValueParam = std::conditional_t<(sizeof(V) <= sizeof(Kiv::U32)), V, V const&>;

// The steps that a value collection's own operations (causeIs, causeDel,
// ...) share. They are handed the owner's operations they must reach, so
// that set and delete notify, and delete-all deletes, through the owner's
// virtual operations.
template <class Owner, class Entry> struct ValueCollection {
  using Value = typename Entry::ValueType;
  using Map = Kiv::HashMap<Entry, Kiv::U32>;
  using Iterator = typename Map::Iterator;
  using Notify = void (Owner::*)(Kiv::U32);

  // Equal value: nothing. Else replace in place, or add through `create`;
  // then one version step and the keyed notification.
  template <class Create>
  static void set(Owner& owner, Map& map, Kiv::U32 key, Value const& value, Create create,
                  Notify notify) {
    if (Entry* e = map.find(key)) {
      if (e->value() == value) return;
      e->valueIs(value);
    } else {
      (owner.*create)(key, value);
    }
    owner.versionInc();
    (owner.*notify)(key);
  }

  static Kiv::Ptr<Entry> create(Map& map, Kiv::U32 key, Value const& value) {
    Kiv::Ptr<Entry> e = Kiv::make<Entry>(key, value);
    map.insert(e.ptr());
    return e;
  }

  // Removes the entry under `key`; the default value when there is none.
  static Value del(Owner& owner, Map& map, Kiv::U32 key, Notify notify) {
    return removed(owner, map.remove(key), key, notify);
  }

  // Removes the iterator's entry, leaving the iterator where it is. An
  // entry that is no longer in the map is not removed again.
  static Value del(Owner& owner, Map& map, Iterator& it, Notify notify) {
    if (!it) return Value();
    Kiv::U32 const key = it->fwkKey();
    return removed(owner, map.removeMember(it.ptr()), key, notify);
  }

  // One complete delete per entry, in iteration order; the iterator finds
  // its place again when handlers change the map.
  static void delAll(Owner& owner, Map& map, Value (Owner::*del)(Iterator&)) {
    for (Iterator it = map.iterator(); it; it.advance())
      (owner.*del)(it);
  }

  static Value get(Owner const& owner, Map const& map, Kiv::U32 key) {
    owner.accessCountInc();
    Entry const* e = map.find(key);
    return e ? e->value() : Value();
  }

private:
  static Value removed(Owner& owner, Kiv::Ptr<Entry> entry, Kiv::U32 key, Notify notify) {
    if (!entry) return Value();
    owner.versionInc();
    (owner.*notify)(key);
    return entry->value();
  }
};

} // namespace Inventory
