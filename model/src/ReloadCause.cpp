#include <Inventory/ReloadCause.h>
#include <Kiv/Text.h>

#include <array>
#include <ostream>
#include <string_view>

namespace Inventory {

namespace {

// The names of an enumeration whose values run from 0 without a gap.
template <class E, std::size_t N> struct EnumNames {
  char const* type;     // also the whole text of its range error
  char const* fallback; // the text of a number without a name
  std::array<std::string_view, N> names;

  Kiv::String8 text(E v) const {
    if (v < N) return Kiv::String8(names[v]);
    return Kiv::format(fallback, static_cast<Kiv::I32>(v));
  }
  E instance(Kiv::U32 n) const {
    if (n >= N) Kiv::throwRangeException(type);
    return E(n);
  }
  E instance(Kiv::String8 const& s) const {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == s.view()) return E(i);
    Kiv::throwRangeException(type);
  }
};

constexpr EnumNames<CauseType, 3> kCauseType{
    "CauseType", "CauseType(%d)", {"other", "gpio", "mon"}};

constexpr EnumNames<ReloadCauses, 20> kReloadCauses{"ReloadCauses",
                                                    "ReloadCauses(%d)",
                                                    {"powerLoss",
                                                     "watchdog",
                                                     "reboot",
                                                     "remoteReboot",
                                                     "overTemp",
                                                     "zelSeuError",
                                                     "dpmSeuError",
                                                     "cpldSeuError",
                                                     "upperDpmSeuError",
                                                     "upperZelSeuError",
                                                     "internalRail",
                                                     "plxError",
                                                     "fansMissing",
                                                     "lower",
                                                     "upper",
                                                     "cpu",
                                                     "lowerZelSeuError",
                                                     "systemPowerLoss",
                                                     "systemOverTemp",
                                                     "systemWatchdog"}};

Kiv::String8 readName(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end) {
  return Kiv::sequenceToValue(it, end, static_cast<Kiv::String8*>(nullptr));
}

} // namespace

Kiv::String8 stringValue(CauseType v) { return kCauseType.text(v); }
Kiv::String8 valueToStrep(CauseType const& v) { return Kiv::valueToStrep(stringValue(v)); }
std::ostream& operator<<(std::ostream& os, CauseType const& v) { return os << stringValue(v); }
CauseType CauseTypeInstance(Kiv::U32 n) { return kCauseType.instance(n); }
CauseType CauseTypeInstance(Kiv::String8 s) { return kCauseType.instance(s); }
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
