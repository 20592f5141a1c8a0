// The names of the model's enumerators, shared by their text forms and the
// model's registration.
#pragma once

#include <Inventory/ReloadCause.h>
#include <Kiv/Exception.h>
#include <Kiv/Text.h>

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

namespace Inventory::detail {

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
    if (n >= N)
      Kiv::throwRangeException(
          type, Kiv::format("%u is no %s: 0 to %u", unsigned(n), type, unsigned(N - 1)));
    return E(n);
  }
  E instance(Kiv::String8 const& s) const {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == s.view()) return E(i);
    // The text alone is the type's name; what was read, and what would do, go with it.
    std::string known;
    for (std::string_view name : names)
      known.append(known.empty() ? "" : ", ").append(name);
    Kiv::throwRangeException(
        type, Kiv::format("%s is no %s: %s", Kiv::valueToStrep(s).c_str(), type, known.c_str()));
  }
};

inline constexpr EnumNames<CauseType, 3> kCauseType{
    "CauseType", "CauseType(%d)", {"other", "gpio", "mon"}};

inline constexpr EnumNames<ReloadCauses, 20> kReloadCauses{"ReloadCauses",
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

// The names of each enum of the model.
template <class E> constexpr auto const& enumNamesOf() noexcept {
  if constexpr (std::is_same_v<E, CauseType>)
    return kCauseType;
  else
    return kReloadCauses;
}

} // namespace Inventory::detail
