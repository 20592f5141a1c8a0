// The values a controller keeps in its reload-cause and external-rail tables.
#pragma once

#include <Inventory/ReloadCause.h>
#include <Kiv/KivType.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

#include <iosfwd>

namespace Kiv {
struct StreamBogon;
namespace NboAttrLog {
class In;
}
} // namespace Kiv

namespace Inventory {

// How a value type's fields are named, printed and read back; one
// specialization per type, beside the parser.
template <class V> struct ValueFields;

// A reload cause read from a GPIO or a monitor.
class Cause {
public:
  // This type's descriptor, made on first use and kept for the process.
  class _Type;
  static _Type* _fwkType();
  // Reaches the value by attribute id (Inventory/CauseGenericIf.h).
  class GenericIf_;
  Kiv::KivType const* fwkType() const;

  static constexpr Kiv::AttributeId reloadCauseKeyId = 2;
  static constexpr Kiv::AttributeId typeId = 3;
  static constexpr Kiv::AttributeId idId = 4;
  static constexpr Kiv::AttributeId isRemoteId = 5;

  Cause() noexcept = default;
  Cause(ReloadCauses reloadCauseKey, CauseType type, Kiv::U32 id) noexcept
      : reloadCauseKey_(reloadCauseKey), type_(type), id_(id) {}
  // Reads the text form at `it` and leaves `it` just after it.
  Cause(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end);
  // Reads the log encoding (Inventory/CauseLog.h).
  Cause(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);

  ReloadCauses reloadCauseKey() const noexcept { return reloadCauseKey_; }
  CauseType type() const noexcept { return type_; }
  Kiv::U32 id() const noexcept { return id_; }
  bool isRemote() const noexcept { return isRemote_; }
  void isRemoteIs(bool v) noexcept { isRemote_ = v; }

  bool operator==(Cause const& other) const noexcept = default;

private:
  friend struct ValueFields<Cause>;
  ReloadCauses reloadCauseKey_ = powerLoss;
  CauseType type_ = other;
  Kiv::U32 id_ = 0;
  bool isRemote_ = false;
};

// A reload cause a PSoC reports as a bit of its status.
class PsocCause {
public:
  // This type's descriptor, made on first use and kept for the process.
  class _Type;
  static _Type* _fwkType();
  // Reaches the value by attribute id (Inventory/CauseGenericIf.h).
  class GenericIf_;
  Kiv::KivType const* fwkType() const;

  static constexpr Kiv::AttributeId reloadCauseKeyId = 2;
  static constexpr Kiv::AttributeId bitNumId = 3;
  static constexpr Kiv::AttributeId originId = 4;

  PsocCause() noexcept = default;
  PsocCause(ReloadCauses reloadCauseKey, Kiv::U16 bitNum, bool origin) noexcept
      : reloadCauseKey_(reloadCauseKey), bitNum_(bitNum), origin_(origin) {}
  PsocCause(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end);
  PsocCause(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);

  ReloadCauses reloadCauseKey() const noexcept { return reloadCauseKey_; }
  Kiv::U16 bitNum() const noexcept { return bitNum_; }
  bool origin() const noexcept { return origin_; }

  bool operator==(PsocCause const& other) const noexcept = default;

private:
  friend struct ValueFields<PsocCause>;
  ReloadCauses reloadCauseKey_ = powerLoss;
  Kiv::U16 bitNum_ = 0;
  bool origin_ = false;
};

// A reload cause recorded as a page fault with its mask.
class PageFaultCause {
public:
  // This type's descriptor, made on first use and kept for the process.
  class _Type;
  static _Type* _fwkType();
  // Reaches the value by attribute id (Inventory/CauseGenericIf.h).
  class GenericIf_;
  Kiv::KivType const* fwkType() const;

  static constexpr Kiv::AttributeId reloadCauseKeyId = 2;
  static constexpr Kiv::AttributeId idId = 3;
  static constexpr Kiv::AttributeId faultMaskId = 4;

  PageFaultCause() noexcept = default;
  PageFaultCause(ReloadCauses reloadCauseKey, Kiv::U32 id, Kiv::U32 faultMask) noexcept
      : reloadCauseKey_(reloadCauseKey), id_(id), faultMask_(faultMask) {}
  PageFaultCause(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end);
  PageFaultCause(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);

  ReloadCauses reloadCauseKey() const noexcept { return reloadCauseKey_; }
  Kiv::U32 id() const noexcept { return id_; }
  Kiv::U32 faultMask() const noexcept { return faultMask_; }

  bool operator==(PageFaultCause const& other) const noexcept = default;

private:
  friend struct ValueFields<PageFaultCause>;
  ReloadCauses reloadCauseKey_ = powerLoss;
  Kiv::U32 id_ = 0;
  Kiv::U32 faultMask_ = 0;
};

// A rail outside the controller that it watches, with its fault type.
class ExternalVoltageRail {
public:
  // This type's descriptor, made on first use and kept for the process.
  class _Type;
  static _Type* _fwkType();
  // Reaches the value by attribute id (Inventory/CauseGenericIf.h).
  class GenericIf_;
  Kiv::KivType const* fwkType() const;

  static constexpr Kiv::AttributeId railNumId = 2;
  static constexpr Kiv::AttributeId faultTypeId = 3;

  ExternalVoltageRail() noexcept = default;
  ExternalVoltageRail(Kiv::U8 railNum, Kiv::U8 faultType) noexcept
      : railNum_(railNum), faultType_(faultType) {}
  ExternalVoltageRail(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end);
  ExternalVoltageRail(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);

  Kiv::U8 railNum() const noexcept { return railNum_; }
  Kiv::U8 faultType() const noexcept { return faultType_; }

  // Small enough to pass by value.
  bool operator==(ExternalVoltageRail other) const noexcept {
    return railNum_ == other.railNum_ && faultType_ == other.faultType_;
  }

private:
  friend struct ValueFields<ExternalVoltageRail>;
  Kiv::U8 railNum_ = 0;
  Kiv::U8 faultType_ = 0;
};

// Text forms: "Value('Inventory::Cause', ** {'reloadCauseKey': ... })".
Kiv::String8 valueToStrep(Cause const& v);
Kiv::String8 valueToStrep(PsocCause const& v);
Kiv::String8 valueToStrep(PageFaultCause const& v);
Kiv::String8 valueToStrep(ExternalVoltageRail const& v);
std::ostream& operator<<(std::ostream& os, Cause const& v);
std::ostream& operator<<(std::ostream& os, PsocCause const& v);
std::ostream& operator<<(std::ostream& os, PageFaultCause const& v);
std::ostream& operator<<(std::ostream& os, ExternalVoltageRail const& v);

} // namespace Inventory
