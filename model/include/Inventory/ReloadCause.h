// The enumerations of the reload-cause tables and their text forms.
#pragma once

#include <Kiv/String8.h>
#include <Kiv/Types.h>

#include <iosfwd>

namespace Inventory {

// The kind of source a reload cause is read from.
enum CauseType : Kiv::U32 { other = 0, gpio = 1, mon = 2 };

// The reason a controller reports for a reload.
enum ReloadCauses : Kiv::U32 {
  powerLoss = 0,
  watchdog = 1,
  reboot = 2,
  remoteReboot = 3,
  overTemp = 4,
  zelSeuError = 5,
  dpmSeuError = 6,
  cpldSeuError = 7,
  upperDpmSeuError = 8,
  upperZelSeuError = 9,
  internalRail = 10,
  plxError = 11,
  fansMissing = 12,
  lower = 13,
  upper = 14,
  cpu = 15,
  lowerZelSeuError = 16,
  systemPowerLoss = 17,
  systemOverTemp = 18,
  systemWatchdog = 19,
};

// The enums reached by attribute id (Inventory/CauseGenericIf.h).
class CauseType_GenericIf_;
class ReloadCauses_GenericIf_;

// The enumerator's name; a number without one gives "CauseType(%d)".
Kiv::String8 stringValue(CauseType v);
// The name between single quotes, as it stands inside a value's text.
Kiv::String8 valueToStrep(CauseType const& v);
std::ostream& operator<<(std::ostream& os, CauseType const& v);
// The enumerator of a number or a name; anything else is the range error
// "CauseType".
CauseType CauseTypeInstance(Kiv::U32 n);
CauseType CauseTypeInstance(Kiv::String8 s);
// Reads a quoted name off the cursor.
CauseType sequenceToValue(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end,
                          CauseType*);

// The enumerator's name; a number without one gives "ReloadCauses(%d)".
Kiv::String8 stringValue(ReloadCauses v);
Kiv::String8 valueToStrep(ReloadCauses const& v);
std::ostream& operator<<(std::ostream& os, ReloadCauses const& v);
// Anything but an enumerator's number or name is the range error
// "ReloadCauses".
ReloadCauses ReloadCausesInstance(Kiv::U32 n);
ReloadCauses ReloadCausesInstance(Kiv::String8 s);
ReloadCauses sequenceToValue(Kiv::String8::IteratorConst& it,
                             Kiv::String8::IteratorConst const& end, ReloadCauses*);

} // namespace Inventory
