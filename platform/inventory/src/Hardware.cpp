#include <Hardware/Smbus.h>
#include <Inventory/Requirement.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLog.h>
#include <Units/Volts.h>

#include <cstdio>
#include <ostream>

namespace Hardware {

Kiv::String8 valueToStrep(SmbusDeviceId id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", unsigned{id.value()});
  return text;
}

std::ostream& operator<<(std::ostream& os, SmbusDeviceId id) { return os << valueToStrep(id); }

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

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                 Volts const& v) {
  return out << v.value();
}

} // namespace Units
