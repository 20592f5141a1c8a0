// The attribute-log encoding of the reload-cause value types.
#pragma once

#include <Inventory/Cause.h>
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
