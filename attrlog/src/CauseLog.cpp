/*
 * Writes the cause records and the external rail record to an attribute log and builds them back
 * from one. Writers and readers work in pairs: each constructor takes its fields in the order in
 * which the matching operator<< put them, so a field added, moved or resized on one side has to
 * change on the other side too.
 */
#include <Inventory/CauseLog.h>

namespace Inventory {

using Kiv::NboAttrLog::In;
using OutPtr = Kiv::Ptr<Kiv::NboAttrLog::Out>;

// The casts to int fix the width on the log: the constructor takes each of these two back with
// nextU32.
OutPtr const& operator<<(OutPtr const& out, Cause const& v) {
  return out << int(v.reloadCauseKey()) << int(v.type()) << v.id() << v.isRemote();
}

OutPtr const& operator<<(OutPtr const& out, PsocCause const& v) {
  return out << int(v.reloadCauseKey()) << v.bitNum() << v.origin();
}

OutPtr const& operator<<(OutPtr const& out, PageFaultCause const& v) {
  return out << int(v.reloadCauseKey()) << v.id() << v.faultMask();
}

OutPtr const& operator<<(OutPtr const& out, ExternalVoltageRail v) {
  return out << v.railNum() << v.faultType();
}

// One statement per field: each read happens only after the one before it
// succeeded.
Cause::Cause(In* in, Kiv::StreamBogon) {
  reloadCauseKey_ = ReloadCausesInstance(in->nextU32());
  type_ = CauseTypeInstance(in->nextU32());
  id_ = in->nextU32();
  isRemote_ = in->nextbool();
}

PsocCause::PsocCause(In* in, Kiv::StreamBogon) {
  reloadCauseKey_ = ReloadCausesInstance(in->nextU32());
  bitNum_ = in->nextU16();
  origin_ = in->nextbool();
}

PageFaultCause::PageFaultCause(In* in, Kiv::StreamBogon) {
  reloadCauseKey_ = ReloadCausesInstance(in->nextU32());
  id_ = in->nextU32();
  faultMask_ = in->nextU32();
}

ExternalVoltageRail::ExternalVoltageRail(In* in, Kiv::StreamBogon) {
  railNum_ = in->nextU8();
  faultType_ = in->nextU8();
}

} // namespace Inventory
