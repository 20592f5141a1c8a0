#include <Inventory/PowerController.h>

namespace Inventory {

PowerController::~PowerController() = default;

// clang-format off
void PowerController::controllerConfigIs(Kiv::U32 v) { storeAndNotify(controllerConfig_, v, controllerConfigId, &NotifieeConst::onControllerConfig); }
void PowerController::controllerStatusIs(Kiv::U32 v) { storeAndNotify(controllerStatus_, v, controllerStatusId, &NotifieeConst::onControllerStatus); }
void PowerController::autoStartPowerProgramIs(bool v) { storeAndNotify(autoStartPowerProgram_, v, autoStartPowerProgramId, &NotifieeConst::onAutoStartPowerProgram); }
void PowerController::resetGpioPinIs(Kiv::Ptr<GpioPin> const& v) { storeAndNotify(resetGpioPin_, v, resetGpioPinId, &NotifieeConst::onResetGpioPin); }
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
      return Device::attributeString(id);
  }
}

} // namespace Inventory
