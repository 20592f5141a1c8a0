// The fields of the model's value types, named once for the text forms,
// the log encodings and the generic interfaces. Internal to the library.
#pragma once

#include <Inventory/Cause.h>

#include <string_view>
#include <tuple>

namespace Inventory {

// A field's name and where a value of type V keeps it. Its attribute id is
// its place in the table plus 2.
template <class V, class T> struct Field {
  using Type = T;
  std::string_view name;
  T V::*member;
};

template <class V, class T> constexpr Field<V, T> field(std::string_view name, T V::*member) {
  return {name, member};
}

// Each table: the short type name, the fields in order, and how many of
// them, from the first, the constructor takes (the others may be set).
template <> struct ValueFields<Cause> {
  static constexpr std::string_view name = "Cause";
  static constexpr std::tuple fields{field("reloadCauseKey", &Cause::reloadCauseKey_),
                                     field("type", &Cause::type_), field("id", &Cause::id_),
                                     field("isRemote", &Cause::isRemote_)};
  static constexpr std::size_t kArgs = 3;
};

template <> struct ValueFields<PsocCause> {
  static constexpr std::string_view name = "PsocCause";
  static constexpr std::tuple fields{field("reloadCauseKey", &PsocCause::reloadCauseKey_),
                                     field("bitNum", &PsocCause::bitNum_),
                                     field("origin", &PsocCause::origin_)};
  static constexpr std::size_t kArgs = 3;
};

template <> struct ValueFields<PageFaultCause> {
  static constexpr std::string_view name = "PageFaultCause";
  static constexpr std::tuple fields{field("reloadCauseKey", &PageFaultCause::reloadCauseKey_),
                                     field("id", &PageFaultCause::id_),
                                     field("faultMask", &PageFaultCause::faultMask_)};
  static constexpr std::size_t kArgs = 3;
};

template <> struct ValueFields<ExternalVoltageRail> {
  static constexpr std::string_view name = "ExternalVoltageRail";
  static constexpr std::tuple fields{field("railNum", &ExternalVoltageRail::railNum_),
                                     field("faultType", &ExternalVoltageRail::faultType_)};
  static constexpr std::size_t kArgs = 2;
};

} // namespace Inventory
