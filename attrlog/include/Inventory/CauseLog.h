// The attribute-log encoding of the reload-cause value types.
#pragma once

#include <Inventory/Cause.h>
#include <Kiv/Codec.h>
#include <Kiv/NboAttrLog.h>

namespace Inventory {

// A value goes as exactly its fields, in order, each as the item of its
// type; an enumeration as an int. The constructors from a log input
// (declared with the types) read them back in the same order; an
// enumeration number out of range is the range error of its instance
// function, and the fields after it stay unread.
Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                 Cause const& v);
Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                 PsocCause const& v);
Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                 PageFaultCause const& v);
Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                 ExternalVoltageRail v);

} // namespace Inventory

// The same encodings as codecs: each value's size is known, so a
// collection's entry record goes in one step (Kiv::NboAttrLog::Codec).
namespace Kiv::NboAttrLog {

namespace detail {
// Stores each field as the codec of its type does, one after the other.
template <class... F> void fieldsStore(U8* at, F... fields) noexcept {
  ((Codec<F>::store(at, fields), at += Codec<F>::kValueSize), ...);
}
template <class V, class... F> struct ValueCodec {
  static constexpr U32 kFixedSize = 0;
  static constexpr U32 kValueSize = (Codec<F>::kValueSize + ...);
  static void write(Ptr<Out> const& out, V const& v) { Inventory::operator<<(out, v); }
  static V read(In& in) { return V(&in, StreamBogon{}); }
};
} // namespace detail

template <>
struct Codec<Inventory::Cause> : detail::ValueCodec<Inventory::Cause, U32, U32, U32, bool> {
  static void store(U8* at, Inventory::Cause const& v) noexcept {
    detail::fieldsStore(at, U32(v.reloadCauseKey()), U32(v.type()), v.id(), v.isRemote());
  }
};
template <>
struct Codec<Inventory::PsocCause> : detail::ValueCodec<Inventory::PsocCause, U32, U16, bool> {
  static void store(U8* at, Inventory::PsocCause const& v) noexcept {
    detail::fieldsStore(at, U32(v.reloadCauseKey()), v.bitNum(), v.origin());
  }
};
template <>
struct Codec<Inventory::PageFaultCause>
    : detail::ValueCodec<Inventory::PageFaultCause, U32, U32, U32> {
  static void store(U8* at, Inventory::PageFaultCause const& v) noexcept {
    detail::fieldsStore(at, U32(v.reloadCauseKey()), v.id(), v.faultMask());
  }
};
template <>
struct Codec<Inventory::ExternalVoltageRail>
    : detail::ValueCodec<Inventory::ExternalVoltageRail, U8, U8> {
  static void store(U8* at, Inventory::ExternalVoltageRail const& v) noexcept {
    detail::fieldsStore(at, v.railNum(), v.faultType());
  }
};

} // namespace Kiv::NboAttrLog
