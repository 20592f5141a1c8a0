/*
 * Gives the model's two enums their text forms and reads them back from a number or a name. Each
 * call ends in one of two constant tables, kCauseType and kReloadCauses. Streams get the bare name
 * from stringValue, while valueToStrep encodes that name as a string, which sequenceToValue
 * decodes before the lookup.
 */
#include "EnumNames.h"

#include <Inventory/ReloadCause.h>
#include <Kiv/Text.h>

#include <array>
#include <ostream>
#include <string_view>

namespace Inventory {

namespace {

using detail::kCauseType;
using detail::kReloadCauses;

Kiv::String8 readName(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end) {
  return Kiv::sequenceToValue(it, end, static_cast<Kiv::String8*>(nullptr));
}

} // namespace

// A number without a name still gets a text: 3 gives CauseType(3).
Kiv::String8 stringValue(CauseType v) { return kCauseType.text(v); }
Kiv::String8 valueToStrep(CauseType const& v) { return Kiv::valueToStrep(stringValue(v)); }
std::ostream& operator<<(std::ostream& os, CauseType const& v) { return os << stringValue(v); }
CauseType CauseTypeInstance(Kiv::U32 n) { return kCauseType.instance(n); }
CauseType CauseTypeInstance(Kiv::String8 s) { return kCauseType.instance(s); }
// Accepts listed names only, so a text such as CauseType(3) throws when read back.
CauseType sequenceToValue(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end,
                          CauseType*) {
  return CauseTypeInstance(readName(it, end));
}

Kiv::String8 stringValue(ReloadCauses v) { return kReloadCauses.text(v); }
Kiv::String8 valueToStrep(ReloadCauses const& v) { return Kiv::valueToStrep(stringValue(v)); }
std::ostream& operator<<(std::ostream& os, ReloadCauses const& v) { return os << stringValue(v); }
ReloadCauses ReloadCausesInstance(Kiv::U32 n) { return kReloadCauses.instance(n); }
ReloadCauses ReloadCausesInstance(Kiv::String8 s) { return kReloadCauses.instance(s); }
ReloadCauses sequenceToValue(Kiv::String8::IteratorConst& it,
                             Kiv::String8::IteratorConst const& end, ReloadCauses*) {
  return ReloadCausesInstance(readName(it, end));
}

} // namespace Inventory
