// How an enumeration attribute goes into one attribute-log record: a U32.
#pragma once

#include <Kiv/Types.h>
#include <Kiv/internal/Nbo.h>

namespace Kiv::NboAttrLog {

template <class T> struct Codec;

// The codec of enumeration E, whose instance function rejects a number
// without an enumerator. The scalar field policy reads a number it rejects
// as it came, counted by the demultiplexer.
template <class E, E (*kInstance)(U32)> struct EnumCodec {
  static constexpr U32 kFixedSize = 4;
  static constexpr U32 kValueSize = 4;
  template <class Out> static void write(Out const& out, E v) { out << static_cast<U32>(v); }
  static void store(U8* at, E v) noexcept { nbo::store(at, static_cast<U32>(v)); }
  template <class In> static E read(In& in) { return static_cast<E>(in.nextU32()); }
  static E instance(U32 n) { return kInstance(n); }
};

} // namespace Kiv::NboAttrLog
