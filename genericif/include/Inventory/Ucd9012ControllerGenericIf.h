// The controller kinds' generic interfaces.
#pragma once

#include <Inventory/Ucd9012Controller.h>
#include <Inventory/Ucd9012ControllerBaseGenericIf.h>

namespace Inventory {

// A controller of one kind for generic clients: the controller base's
// interface under the kind's type, heard through an adapter of the kind's
// own observer interface; the base part's adapter stays unlinked.
template <class Kind, bool kInDirectory>
class ControllerKind<Kind, kInDirectory>::GenericIf_ : public Ucd9012ControllerBase::GenericIf_ {
public:
  class GenericIf_Adapter_;
  using InterfaceAdapterBase =
      Kiv::GenericIfAdapter<GenericIf_Adapter_,
                            Ucd9012ControllerBase::ChangeForwarding<
                                Kiv::ReactorAdapter<typename ControllerKind::Notifiee, GenericIf_>>,
                            Kind, GenericIf_>;

  GenericIf_(Kiv::Ptr<Kind> const& controller, bool isConst);
  ~GenericIf_() override;

  Kind* obj() const noexcept {
    return static_cast<Kind*>(Ucd9012ControllerBase::GenericIf_::obj());
  }
  Kiv::KivType const* type() const override;
  Kiv::Ptr<Kiv::GenericIf> clone() override;
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override;
  void hasNotificationActiveIs(bool active) override;
  void kivDoZombieReactors(bool zombie) override;

protected:
  Ucd9012ControllerBase::NotifieeConst& slots() const noexcept override;

private:
  Kiv::Ptr<GenericIf_Adapter_> kindAdapter_;
};

// The observer through which a kind's interface hears its controller.
template <class Kind, bool kInDirectory>
class ControllerKind<Kind, kInDirectory>::GenericIf_::GenericIf_Adapter_
    : public ControllerKind<Kind, kInDirectory>::GenericIf_::InterfaceAdapterBase {
public:
  using InterfaceAdapterBase =
      typename ControllerKind<Kind, kInDirectory>::GenericIf_::InterfaceAdapterBase;
  using InterfaceAdapterBase::InterfaceAdapterBase;
};

} // namespace Inventory
