// How a scalar attribute goes into one attribute-log record and comes back.
#pragma once

#include <Kiv/NboAttrLog.h>

#include <concepts>

namespace Kiv::NboAttrLog {

// The encoding of a scalar of type T: the fixed size of its record (0: a
// record of variable size), its writer and its reader. The reader is the
// writer's twin by construction: a type without a codec has neither, and
// streaming it is a compile error rather than a value read at another width.
template <class T> struct Codec;

// A number or flag written at its own width and read back at it.
template <class T, T (ByteConnection::In::*kRead)()> struct FixedCodec {
  static constexpr U32 kFixedSize = sizeof(T);
  static void write(Ptr<Out> const& out, T v) { out << v; }
  static T read(In& in) { return (in.*kRead)(); }
};

template <> struct Codec<bool> : FixedCodec<bool, &ByteConnection::In::nextbool> {};
template <> struct Codec<U8> : FixedCodec<U8, &ByteConnection::In::nextU8> {};
template <> struct Codec<U16> : FixedCodec<U16, &ByteConnection::In::nextU16> {};
template <> struct Codec<U32> : FixedCodec<U32, &ByteConnection::In::nextU32> {};
static_assert(sizeof(bool) == 1, "a bool goes as one byte");

// A double goes as a record of variable size.
template <> struct Codec<double> {
  static constexpr U32 kFixedSize = 0;
  static void write(Ptr<Out> const& out, double v) { out << v; }
  static double read(In& in) { return in.nextdouble(); }
};

// What the scalar field policies stream: a type with a codec whose writer
// and reader agree on the type.
template <class T>
concept Streamable = requires(Ptr<Out> const& out, In& in, T const& v) {
  { Codec<T>::kFixedSize } -> std::convertible_to<U32>;
  Codec<T>::write(out, v);
  { Codec<T>::read(in) } -> std::same_as<T>;
};

} // namespace Kiv::NboAttrLog
