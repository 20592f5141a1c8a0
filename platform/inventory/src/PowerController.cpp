/*
 * Sets the four attributes of a power controller and names them by id. Each setter hands its
 * field, the new value, the attribute id and the matching notifiee callback to storeAndNotify, so
 * a field and its callback have to be changed as a pair. A new attribute needs a setter, a case in
 * attributeString and an entry in the type's descriptor.
 */
#include <Inventory/PowerController.h>

namespace Inventory {

PowerController::~PowerController() = default;

// clang-format off
void PowerController::controllerConfigIs(Kiv::U32 v) { storeAndNotify<&NotifieeConst::onControllerConfig>(controllerConfig_, v, controllerConfigId); }
void PowerController::controllerStatusIs(Kiv::U32 v) { storeAndNotify<&NotifieeConst::onControllerStatus>(controllerStatus_, v, controllerStatusId); }
void PowerController::autoStartPowerProgramIs(bool v) { storeAndNotify<&NotifieeConst::onAutoStartPowerProgram>(autoStartPowerProgram_, v, autoStartPowerProgramId); }
void PowerController::resetGpioPinIs(Kiv::Ptr<GpioPin> const& v) { storeAndNotify<&NotifieeConst::onResetGpioPin>(resetGpioPin_, v, resetGpioPinId); }
// clang-format on

Kiv::String8 PowerController::attributeString(Kiv::AttributeId id) const {
  switch (id) {
    case controllerConfigId:
      return "controllerConfig";
    case controllerStatusId:
      return "controllerStatus";
    case autoStartPowerProgramId:
      return "autoStartPowerProgram";
    case resetGpioPinId:
      return "resetGpioPin";
    default:
      // Ids of the inherited attributes are named by Device, which passes those it does not know
      // further down.
      return Device::attributeString(id);
  }
}

} // namespace Inventory
