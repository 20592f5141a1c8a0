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

} // namespace Kiv
