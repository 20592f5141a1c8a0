// The four controller kinds: the controller base under a type of its own.
#pragma once

#include <Inventory/Ucd9012ControllerBase.h>

namespace Inventory {

// The shape every controller kind shares. `Kind` names the kind, so each
// gets observer classes of its own; `kInDirectory` kinds carry the link that
// chains them within a bucket of the directory collection holding them.
template <class Kind, bool kInDirectory> class ControllerKind : public Ucd9012ControllerBase {
public:
  // Observer of this kind; it hears the controller base's changes.
  class NotifieeConst : public Ucd9012ControllerBase::NotifieeConst {};
  class Notifiee : public NotifieeConst {};

  ControllerKind(Kiv::Name name, Hardware::SmbusDeviceId deviceId) noexcept
      : Ucd9012ControllerBase(std::move(name), deviceId) {}
};

// A controller of the UCD9012 kind.
class Ucd9012Controller : public ControllerKind<Ucd9012Controller, true> {
public:
  using ControllerKind::ControllerKind;
  ~Ucd9012Controller() override;
};

// A controller of the UCD9032 kind.
class Ucd9032Controller : public ControllerKind<Ucd9032Controller, true> {
public:
  using ControllerKind::ControllerKind;
  ~Ucd9032Controller() override;
};

// A power controller built on a PSoC.
class PsocPowerController : public ControllerKind<PsocPowerController, true> {
public:
  using ControllerKind::ControllerKind;
  ~PsocPowerController() override;
};

// A PSoC controller reached over PMBus; no directory holds it.
class PsocPmbusController : public ControllerKind<PsocPmbusController, false> {
public:
  using ControllerKind::ControllerKind;
  ~PsocPmbusController() override;
};

} // namespace Inventory
