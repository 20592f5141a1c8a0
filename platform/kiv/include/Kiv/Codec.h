// How a scalar attribute goes into one attribute-log record and comes back.
#pragma once

#include <Kiv/NboAttrLog.h>
#include <Kiv/internal/Nbo.h>

#include <bit>
#include <concepts>
#include <cstring>
#include <tuple>

namespace Kiv::NboAttrLog {

// The encoding of a scalar of type T: the fixed size of its record (0: a
// record of variable size), its writer and its reader. The reader is the
// writer's twin by construction: a type without a codec has neither, and
// streaming it is a compile error rather than a value read at another width.
template <class T> struct Codec;

// A codec may also store its value straight into a record written in one
// step (Out::recordOut): kValueSize bytes, the very bytes write() writes.

// A number or flag written at its own width and read back at it.
template <class T, T (ByteConnection::In::*kRead)()> struct FixedCodec {
  using Value = T;
  static constexpr U32 kFixedSize = sizeof(T);
  static constexpr U32 kValueSize = sizeof(T);
  static void write(Ptr<Out> const& out, T v) { out << v; }
  static void store(U8* at, T v) noexcept {
    if constexpr (std::same_as<T, bool>)
      *at = v ? 1 : 0;
    else
      nbo::store(at, v);
  }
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
  static constexpr U32 kValueSize = 8;
  static void write(Ptr<Out> const& out, double v) { out << v; }
  static void store(U8* at, double v) noexcept { nbo::store(at, std::bit_cast<U64>(v)); }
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

// A codec that stores its value whole.
template <class C>
concept StoringCodec = requires(U8* at) {
  { C::kValueSize } -> std::convertible_to<U32>;
  C::store(at, {});
};

// A scalar's value as a record's payload, read from the entity by `get()`
// when the record is written: stored whole where the record goes in one
// step, else written through the codec.
template <StoringCodec C, class Get> struct StoredValue {
  static constexpr U32 kFixedSize = C::kFixedSize;
  static constexpr U32 kValueSize = C::kValueSize;
  Get get;
  void operator()(Ptr<Out> const& out) const { C::write(out, get()); }
  void store(U8* at) const { C::store(at, get()); }
};

// An entity id as a record's payload of variable size: a reference's value.
struct EntityIdValue {
  static constexpr U32 kFixedSize = 0;
  static constexpr U32 kValueSize = 8;
  EntityId id;
  void operator()(Ptr<Out> const& out) const { out << id; }
  void store(U8* at) const noexcept { nbo::store(at, id); }
};

// A keyed collection's entry as a record's payload: its key, then its
// value unless it is a removal (`value` null), each as its codec writes it.
template <StoringCodec KC, StoringCodec VC, class Key, class V> struct EntryValue {
  static constexpr U32 kFixedSize = 0;
  Key const& key;
  V const* value;
  U32 valueSize() const noexcept { return KC::kValueSize + (value ? VC::kValueSize : 0); }
  void operator()(Ptr<Out> const& out) const {
    KC::write(out, key);
    if (value) VC::write(out, *value);
  }
  void store(U8* at) const noexcept {
    KC::store(at, key);
    if (value) VC::store(at + KC::kValueSize, *value);
  }
};

// A member's insert as a record's payload, where the insert carries the
// member's key alone: the key, then the child adapter's entity id.
template <StoringCodec KC, class Key> struct InsertValue {
  static constexpr U32 kFixedSize = 0;
  static constexpr U32 kValueSize = KC::kValueSize + 8;
  Key key;
  EntityId id;
  void operator()(Ptr<Out> const& out) const {
    KC::write(out, key);
    out << id;
  }
  void store(U8* at) const noexcept {
    KC::store(at, key);
    nbo::store(at + KC::kValueSize, id);
  }
};

// A member's insert as a record's payload, where the insert carries the
// member's key as a text (a 32-bit length and the characters, as a text
// goes item by item) and constructor arguments of fixed sizes after it:
// the text, each argument as its codec stores it, then the child adapter's
// entity id.
template <StoringCodec... AC> struct TextInsertValue {
  static constexpr U32 kFixedSize = 0;
  String8 const& key;
  std::tuple<typename AC::Value...> args;
  EntityId id;
  U32 valueSize() const noexcept {
    return 4 + static_cast<U32>(key.size()) + (AC::kValueSize + ... + 0) + 8;
  }
  void operator()(Ptr<Out> const& out) const {
    out << key;
    std::apply([&](auto const&... v) { (AC::write(out, v), ...); }, args);
    out << id;
  }
  void store(U8* at) const noexcept {
    U32 const n = static_cast<U32>(key.size());
    nbo::store(at, n);
    if (n) std::memcpy(at + 4, key.c_str(), n);
    at += 4 + n;
    std::apply([&](auto const&... v) { ((AC::store(at, v), at += AC::kValueSize), ...); }, args);
    nbo::store(at, id);
  }
};

} // namespace Kiv::NboAttrLog
