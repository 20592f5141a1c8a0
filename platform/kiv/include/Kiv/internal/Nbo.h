// Network byte order for the connection and attribute-log code, and the
// record writers inlined into the adapters.
#pragma once

#include <Kiv/Types.h>

#include <bit>
#include <cstring>
#include <type_traits>

namespace Kiv::nbo {

// One load or store and a byte swap, not a loop over the bytes: every
// record's header is read and written this way.
template <class T> T swapped(T v) noexcept {
  static_assert(std::is_unsigned_v<T>);
  if constexpr (std::endian::native == std::endian::big || sizeof(T) == 1)
    return v;
  else if constexpr (sizeof(T) == 2)
    return T(__builtin_bswap16(v));
  else if constexpr (sizeof(T) == 4)
    return T(__builtin_bswap32(v));
  else
    return T(__builtin_bswap64(v));
}

template <class T> void store(U8* out, T v) noexcept {
  v = swapped(v);
  std::memcpy(out, &v, sizeof v);
}

template <class T> T load(U8 const* in) noexcept {
  T v;
  std::memcpy(&v, in, sizeof v);
  return swapped(v);
}

} // namespace Kiv::nbo
