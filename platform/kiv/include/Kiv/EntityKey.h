// Entity ids as keys of the framework's hash maps.
#pragma once

#include <Kiv/Types.h>

namespace Kiv::NboAttrLog {

// An entity id as a map key. Both halves of the id feed its hash.
struct EntityKey {
  EntityId id;
  friend bool operator==(EntityKey, EntityKey) noexcept = default;
  friend bool operator<(EntityKey a, EntityKey b) noexcept { return a.id < b.id; }
  friend U32 keyHash(EntityKey k) noexcept { return static_cast<U32>(k.id ^ (k.id >> 32)); }
};

} // namespace Kiv::NboAttrLog
