// Entity ids as keys of the framework's hash maps.
#pragma once

#include <Kiv/Types.h>

namespace Kiv::NboAttrLog {

// An entity id as a map key. Every bit of the id feeds every bit of its
// hash: ids differ in their middle bits only (a process tag above, an odd
// counter below), and a map's bucket is the hash's low bits.
struct EntityKey {
  EntityId id;
  friend bool operator==(EntityKey, EntityKey) noexcept = default;
  friend bool operator<(EntityKey a, EntityKey b) noexcept { return a.id < b.id; }
  friend U32 keyHash(EntityKey k) noexcept {
    return static_cast<U32>((k.id * 0x9e3779b97f4a7c15u) >> 32);
  }
};

} // namespace Kiv::NboAttrLog
