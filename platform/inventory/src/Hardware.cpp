/*
 * Converts SMBus settings, the requirement enum and voltages between their typed values, text and
 * the attribute log. The Instance functions turn a raw number into an enum and throw a range error
 * for a number they do not accept. The parsers work on an iterator that they advance past what
 * they used, inside strepToValueWith.
 */
#include <Hardware/Smbus.h>
#include <Inventory/Requirement.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/Text.h>
#include <Units/Volts.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace Hardware {

Kiv::String8 valueToStrep(SmbusDeviceId id) {
  // The longest text is four characters and the terminator, as in "0xff"; a value of 5 is padded
  // to "0x05".
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", unsigned{id.value()});
  return text;
}

std::ostream& operator<<(std::ostream& os, SmbusDeviceId id) { return os << valueToStrep(id); }

// A number in C's notation (0x hex, 0 octal, else decimal), 0 to 0xff.
SmbusDeviceId kivParse(Kiv::String8 const& text, SmbusDeviceId*) {
  return Kiv::strepToValueWith(text, [&text](Kiv::TextIterator& it, Kiv::TextIterator const& end) {
    Kiv::needString(it, end, " ");
    // strtoul needs a terminated string, so the rest of the range is copied first.
    std::string const t(it.ptr(), static_cast<std::size_t>(end - it));
    char* stop = nullptr;
    // Base 0 lets the prefix choose the notation: "0x50" gives 80, "010" gives 8 and "10" gives
    // 10.
    unsigned long const v = std::strtoul(t.c_str(), &stop, 0);
    // An unmoved stop means no digits were found. An overflow returns ULONG_MAX and fails the 0xff
    // limit. The sign is tested separately because strtoul accepts a minus, and "-0" would
    // otherwise pass as 0.
    if (stop == t.c_str() || v > 0xff || t[0] == '-')
      Kiv::throwRangeException("SmbusDeviceId",
                               Kiv::format("%s is no SmbusDeviceId: a number from 0 to 0xff",
                                           Kiv::valueToStrep(text).c_str()));
    // Moves on by the characters strtoul used, four for "0x50", so that what follows is left
    // unread.
    it += stop - t.c_str();
    return SmbusDeviceId(static_cast<Kiv::U8>(v));
  });
}

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                 SmbusDeviceId id) {
  return out << id.value();
}

SmbusAddrSize SmbusAddrSizeInstance(Kiv::U32 v) {
  // The accepted values are listed one by one, so a new enumerator is rejected until it gets a
  // case here.
  switch (v) {
    case addrSize0:
    case addrSize1:
    case addrSize2:
    case addrSize4:
      return SmbusAddrSize(v);
  }
  Kiv::throwRangeException("SmbusAddrSize");
}

SmbusDelay SmbusDelayInstance(Kiv::U32 v) {
  switch (v) {
    case delay0:
    case delay1ms:
    case delay10ms:
    case delay50ms:
      return SmbusDelay(v);
  }
  Kiv::throwRangeException("SmbusDelay");
}

SmbusTimeout SmbusTimeoutInstance(Kiv::U32 v) {
  switch (v) {
    case timeoutDefault:
    case timeout25ms:
    case timeout35ms:
      return SmbusTimeout(v);
  }
  Kiv::throwRangeException("SmbusTimeout");
}

} // namespace Hardware

namespace Inventory {

Requirement RequirementInstance(Kiv::U32 v) {
  // A single upper bound is enough only while the enumerators run from 0 without gaps and
  // notApplicable stays the largest.
  if (v > notApplicable) Kiv::throwRangeException("Requirement");
  return Requirement(v);
}

} // namespace Inventory

namespace Units {

std::ostream& operator<<(std::ostream& os, Volts v) { return os << valueToStrep(v).view() << " V"; }

// Carries no unit, so the text can go back through kivParse.
Kiv::String8 valueToStrep(Volts v) { return Kiv::valueToStrep(v.value()); }

// A text that is no number is the range error "Volts".
Volts kivParse(Kiv::String8 const& text, Volts*) {
  return Kiv::strepToValueWith(text, [](Kiv::TextIterator& it, Kiv::TextIterator const& end) {
    try {
      return Volts(Kiv::sequenceToValue(it, end, static_cast<double*>(nullptr)));
    } catch (Kiv::RangeException const& e) {
      // Rethrows the number parser's error under the name of this type and keeps its message.
      Kiv::throwRangeException("Volts", e.message());
    }
  });
}

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                 Volts const& v) {
  return out << v.value();
}

} // namespace Units

void Kiv::NboAttrLog::Codec<Units::Volts>::write(Kiv::Ptr<Out> const& out, Units::Volts v) {
  out << v.value();
}

Units::Volts Kiv::NboAttrLog::Codec<Units::Volts>::read(In& in) {
  // Must mirror write(), which puts out exactly one double.
  return Units::Volts(in.nextdouble());
}
