// The controller kinds (Ucd9012ControllerKinds.def): the controller base
// under a type of its own.
#pragma once

#include <Inventory/Ucd9012ControllerBase.h>

namespace Inventory {

// The shape every controller kind shares. `Kind` names the kind, so each
// gets observer classes of its own; `kInDirectory` kinds are keyed by name
// in the directory collection holding them.
template <class Kind, bool kInDirectory> class ControllerKind : public Ucd9012ControllerBase {
public:
  // Observer of this kind; it hears the controller base's changes.
  class NotifieeConst : public Ucd9012ControllerBase::NotifieeConst {};
  class Notifiee : public NotifieeConst {};
  // Streams a controller of this kind on an attribute-log output
  // (Inventory/Ucd9012ControllerKivNboAttrLogSa.h).
  class KivNboAttrLogSa;
  // Its attributes by id for generic clients (Inventory/Ucd9012ControllerGenericIf.h).
  class GenericIf_;

  class _Type;
  static _Type* _fwkType();

  ControllerKind(Kiv::Name name, Hardware::SmbusDeviceId deviceId) noexcept
      : Ucd9012ControllerBase(std::move(name), deviceId) {}

  Kiv::KivType const* fwkType() const override;

  // Makes or reuses the controller's state adapter of this kind for `out`;
  // an adapter of any other class is replaced.
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
  kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* parent) override;

  // The key in the directory collection holding it.
  Kiv::Name const& fwkKey() const noexcept requires kInDirectory { return name(); }
};

// A controller of the UCD9012 kind.
class Ucd9012Controller : public ControllerKind<Ucd9012Controller, true> {
public:
  static constexpr char kShortName[] = "Ucd9012Controller";
  using ControllerKind::ControllerKind;
  ~Ucd9012Controller() override;
};

// A controller of the UCD9032 kind.
class Ucd9032Controller : public ControllerKind<Ucd9032Controller, true> {
public:
  static constexpr char kShortName[] = "Ucd9032Controller";
  using ControllerKind::ControllerKind;
  ~Ucd9032Controller() override;
};

// A power controller built on a PSoC.
class PsocPowerController : public ControllerKind<PsocPowerController, true> {
public:
  static constexpr char kShortName[] = "PsocPowerController";
  using ControllerKind::ControllerKind;
  ~PsocPowerController() override;
};

// A PSoC controller reached over PMBus; no directory holds it.
class PsocPmbusController : public ControllerKind<PsocPmbusController, false> {
public:
  static constexpr char kShortName[] = "PsocPmbusController";
  using ControllerKind::ControllerKind;
  ~PsocPmbusController() override;
};

} // namespace Inventory
