// Entity ids as keys of the framework's hash maps.
#pragma once

#include <Kiv/Types.h>

namespace Kiv::NboAttrLog {

// An entity id as a map key. Every bit of the id feeds every bit of its
// hash, the low ones above all: ids differ in their middle bits only (a
// process tag above, a counter below that steps by two), and a map's bucket
// is the hash's low bits. A multiplication alone leaves those bits in
// step with the counter, and most buckets empty.
struct EntityKey {
  EntityId id;
  friend bool operator==(EntityKey, EntityKey) noexcept = default;
  friend bool operator<(EntityKey a, EntityKey b) noexcept { return a.id < b.id; }
  friend U32 keyHash(EntityKey k) noexcept {
    U64 x = k.id;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdu;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53u;
    x ^= x >> 33;
    return static_cast<U32>(x);
  }
};

} // namespace Kiv::NboAttrLog
