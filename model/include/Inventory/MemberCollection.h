// The protocol every member collection of an entity follows: a map of
// entities that the owner creates, parents and removes.
#pragma once

#include <Kiv/Entity.h>
#include <Kiv/HashMap.h>

namespace Inventory {

// The steps that a member collection's own operations (railIs, railDel,
// ...) share. They are handed the owner's operations they must reach, so
// that changes notify, and delete-all deletes, through the owner's virtual
// operations where it has them. Every change is one version step of the
// owner and one keyed notification.
template <class Owner, class Map> struct MemberCollection {
  using Member = typename Map::element_type;
  using Key = typename Map::key_type;
  using Iterator = typename Map::Iterator;
  using Notify = void (Owner::*)(Key);

  // Find-or-create. A member under `key` is vetted by `vet` (which may
  // throw, changing nothing), counted in the version and returned, telling
  // nobody. Otherwise `create` makes one, which is counted and told.
  template <class Vet, class Create>
  static Kiv::ValidPtr<Member> is(Owner& owner, Map& map, Key const& key, Vet vet, Create create,
                                  Notify notify) {
    if (Member* found = map.find(key)) {
      vet(*found);
      owner.versionInc();
      return found;
    }
    Kiv::Ptr<Member> member = create();
    owner.versionInc();
    (owner.*notify)(key);
    return member;
  }

  // Puts a member the owner just built into the map, then makes the owner
  // its parent. Null, leaving the member out, when its key is taken.
  static Kiv::Ptr<Member> add(Owner& owner, Map& map, Kiv::AttributeId id,
                              Kiv::Ptr<Member> member) {
    member->parentAttrIdIs(id);
    if (!map.insert(member.ptr())) return nullptr;
    member->parentIs(&owner);
    return member;
  }

  // Removes the member under `key`; null, changing nothing, when absent.
  static Kiv::Ptr<Member> del(Owner& owner, Map& map, Key const& key, Notify notify) {
    return removed(owner, map.remove(key), key, notify);
  }

  // Removes the iterator's member, leaving the iterator where it is. A
  // member that is no longer in the map is not removed again.
  static Kiv::Ptr<Member> del(Owner& owner, Map& map, Iterator& it, Notify notify) {
    if (!it) return nullptr;
    Key const key = it->fwkKey();
    return removed(owner, map.removeMember(it.ptr()), key, notify);
  }

  // One complete delete per member, in iteration order; the iterator finds
  // its place again when handlers change the map.
  static void delAll(Owner& owner, Map& map, Kiv::Ptr<Member> (Owner::*del)(Iterator&)) {
    for (Iterator it = map.iterator(); it; it.advance())
      (owner.*del)(it);
  }

  // The accessor: counts the access, then looks the key up.
  static Kiv::Ptr<Member> get(Owner const& owner, Map& map, Key const& key) {
    owner.accessCountInc();
    return map.find(key);
  }

private:
  static Kiv::Ptr<Member> removed(Owner& owner, Kiv::Ptr<Member> member, Key const& key,
                                  Notify notify) {
    if (!member) return nullptr;
    owner.versionInc();
    member->parentIs(nullptr);
    (owner.*notify)(key);
    return member;
  }
};

} // namespace Inventory
