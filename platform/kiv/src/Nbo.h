// Network byte order for the connection and attribute-log code.
#pragma once

#include <Kiv/Types.h>

namespace Kiv::nbo {

template <class T> void store(U8* out, T v) noexcept {
  for (unsigned i = sizeof(T); i-- > 0; v = T(v >> 8))
    out[i] = static_cast<U8>(v & 0xff);
}

template <class T> T load(U8 const* in) noexcept {
  T v = 0;
  for (unsigned i = 0; i < sizeof(T); ++i)
    v = T((v << 8) | in[i]);
  return v;
}

} // namespace Kiv::nbo
