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
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", unsigned{id.value()});
  return text;
}

std::ostream& operator<<(std::ostream& os, SmbusDeviceId id) { return os << valueToStrep(id); }

SmbusDeviceId kivParse(Kiv::String8 const& text, SmbusDeviceId*) {
  std::string const t(text.view());
  char* end = nullptr;
  unsigned long const v = std::strtoul(t.c_str(), &end, 0);
  if (t.empty() || end != t.c_str() + t.size() || v > 0xff || t[0] == '-')
    Kiv::throwRangeException("SmbusDeviceId");
  return SmbusDeviceId(static_cast<Kiv::U8>(v));
}

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                 SmbusDeviceId id) {
  return out << id.value();
}

SmbusAddrSize SmbusAddrSizeInstance(Kiv::U32 v) {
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
  if (v > notApplicable) Kiv::throwRangeException("Requirement");
  return Requirement(v);
}

} // namespace Inventory

namespace Units {

std::ostream& operator<<(std::ostream& os, Volts v) { return os << v.value() << " V"; }

Kiv::String8 valueToStrep(Volts v) { return Kiv::format("%.17g", v.value()); }

Volts kivParse(Kiv::String8 const& text, Volts*) {
  std::string const t(text.view());
  char* end = nullptr;
  double const v = std::strtod(t.c_str(), &end);
  if (t.empty() || end != t.c_str() + t.size()) Kiv::throwRangeException("Volts");
  return Volts(v);
}

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                 Volts const& v) {
  return out << v.value();
}

} // namespace Units
