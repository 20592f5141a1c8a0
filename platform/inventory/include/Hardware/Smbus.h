// SMBus identifiers and settings of the hardware library.
#pragma once

#include <Kiv/EnumCodec.h>
#include <Kiv/KivType.h>
#include <Kiv/Types.h>

#include <iosfwd>

namespace Kiv {
template <class T> struct KivTypeOf;
namespace NboAttrLog {
class Out;
}
} // namespace Kiv

namespace Hardware {

// The address an SMBus device answers at: one byte.
class SmbusDeviceId {
public:
  constexpr SmbusDeviceId() noexcept = default;
  constexpr explicit SmbusDeviceId(Kiv::U8 value) noexcept : value_(value) {}
  constexpr Kiv::U8 value() const noexcept { return value_; }
  static Kiv::KivType* _fwkType();
  friend constexpr bool operator==(SmbusDeviceId, SmbusDeviceId) noexcept = default;

private:
  Kiv::U8 value_ = 0;
};

// Text form of a device id, as "0x20"; read back from it or a decimal.
Kiv::String8 valueToStrep(SmbusDeviceId id);
SmbusDeviceId kivParse(Kiv::String8 const& text, SmbusDeviceId*);
std::ostream& operator<<(std::ostream& os, SmbusDeviceId id);
// Into the attribute log as its one byte; read back with nextU8().
Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                 SmbusDeviceId id);

// Width of a device's register addresses.
enum SmbusAddrSize : Kiv::U32 { addrSize0 = 0, addrSize1 = 1, addrSize2 = 2, addrSize4 = 4 };
// Pause a device needs between transactions, in milliseconds.
enum SmbusDelay : Kiv::U32 { delay0 = 0, delay1ms = 1, delay10ms = 10, delay50ms = 50 };
// How long a bus transaction may take.
enum SmbusTimeout : Kiv::U32 { timeoutDefault = 0, timeout25ms = 25, timeout35ms = 35 };

// The enumerator of a number; a number without one is a range error.
SmbusAddrSize SmbusAddrSizeInstance(Kiv::U32 value);
SmbusDelay SmbusDelayInstance(Kiv::U32 value);
SmbusTimeout SmbusTimeoutInstance(Kiv::U32 value);

// The enums' descriptors, whose generic interfaces wrap one value.
Kiv::KivType* _fwkType_SmbusAddrSize();
Kiv::KivType* _fwkType_SmbusDelay();
Kiv::KivType* _fwkType_SmbusTimeout();
// Text forms: the enumerator's name between single quotes; read back from
// it quoted or bare.
Kiv::String8 valueToStrep(SmbusAddrSize v);
Kiv::String8 valueToStrep(SmbusDelay v);
Kiv::String8 valueToStrep(SmbusTimeout v);
SmbusAddrSize kivParse(Kiv::String8 const& text, SmbusAddrSize*);
SmbusDelay kivParse(Kiv::String8 const& text, SmbusDelay*);
SmbusTimeout kivParse(Kiv::String8 const& text, SmbusTimeout*);

} // namespace Hardware

// An enum has no _fwkType() member: its descriptor is found here.
namespace Kiv {
template <> struct KivTypeOf<Hardware::SmbusAddrSize> {
  static KivType const* get() { return Hardware::_fwkType_SmbusAddrSize(); }
};
template <> struct KivTypeOf<Hardware::SmbusDelay> {
  static KivType const* get() { return Hardware::_fwkType_SmbusDelay(); }
};
template <> struct KivTypeOf<Hardware::SmbusTimeout> {
  static KivType const* get() { return Hardware::_fwkType_SmbusTimeout(); }
};
} // namespace Kiv

// In the attribute log: each a U32.
template <>
struct Kiv::NboAttrLog::Codec<Hardware::SmbusAddrSize>
    : EnumCodec<Hardware::SmbusAddrSize, &Hardware::SmbusAddrSizeInstance> {};
template <>
struct Kiv::NboAttrLog::Codec<Hardware::SmbusDelay>
    : EnumCodec<Hardware::SmbusDelay, &Hardware::SmbusDelayInstance> {};
template <>
struct Kiv::NboAttrLog::Codec<Hardware::SmbusTimeout>
    : EnumCodec<Hardware::SmbusTimeout, &Hardware::SmbusTimeoutInstance> {};
