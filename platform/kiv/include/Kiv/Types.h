// Fixed-width types the framework and its models are written in.
#pragma once

#include <cstdint>

namespace Kiv {

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using I32 = std::int32_t;
using I64 = std::int64_t;

// The number of an attribute within its type; negative ids name removals of
// collection members in the attribute log.
using AttributeId = I32;

// The framework's number of an exception kind, as `Expect` guards name it.
using ExceptionId = U32;

// The number under which the attribute log names an entity. Always 64 bits,
// and one type on every target (U64 is `unsigned long` on 64-bit Linux).
using EntityId = unsigned long long;
static_assert(sizeof(EntityId) == 8);

} // namespace Kiv
