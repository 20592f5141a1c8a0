#include <Inventory/ComponentBase.h>

namespace Inventory {

ComponentBase::~ComponentBase() = default;

// clang-format off
void ComponentBase::descriptionIs(Kiv::String8 const& v) { storeAndNotify(description_, v, descriptionId, &NotifieeConst::onDescription); }
void ComponentBase::modelNameIs(Kiv::String8 const& v) { storeAndNotify(modelName_, v, modelNameId, &NotifieeConst::onModelName); }
void ComponentBase::vendorTypeIs(Kiv::String8 const& v) { storeAndNotify(vendorType_, v, vendorTypeId, &NotifieeConst::onVendorType); }
void ComponentBase::hardwareRevIs(Kiv::String8 const& v) { storeAndNotify(hardwareRev_, v, hardwareRevId, &NotifieeConst::onHardwareRev); }
void ComponentBase::firmwareRevIs(Kiv::String8 const& v) { storeAndNotify(firmwareRev_, v, firmwareRevId, &NotifieeConst::onFirmwareRev); }
void ComponentBase::serialNumIs(Kiv::String8 const& v) { storeAndNotify(serialNum_, v, serialNumId, &NotifieeConst::onSerialNum); }
void ComponentBase::mfgNameIs(Kiv::String8 const& v) { storeAndNotify(mfgName_, v, mfgNameId, &NotifieeConst::onMfgName); }
void ComponentBase::mfgDateIs(Kiv::String8 const& v) { storeAndNotify(mfgDate_, v, mfgDateId, &NotifieeConst::onMfgDate); }
void ComponentBase::apiIs(Kiv::String8 const& v) { storeAndNotify(api_, v, apiId, &NotifieeConst::onApi); }
void ComponentBase::requirementIs(Requirement v) { storeAndNotify(requirement_, v, requirementId, &NotifieeConst::onRequirement); }
void ComponentBase::uNumIs(Kiv::U16 v) { storeAndNotify(uNum_, v, uNumId, &NotifieeConst::onUNum); }
// clang-format on

Kiv::String8 ComponentBase::attributeString(Kiv::AttributeId id) const {
  switch (id) {
    case descriptionId:
      return "description";
    case modelNameId:
      return "modelName";
    case vendorTypeId:
      return "vendorType";
    case hardwareRevId:
      return "hardwareRev";
    case firmwareRevId:
      return "firmwareRev";
    case serialNumId:
      return "serialNum";
    case mfgNameId:
      return "mfgName";
    case mfgDateId:
      return "mfgDate";
    case apiId:
      return "api";
    case requirementId:
      return "requirement";
    case uNumId:
      return "uNum";
    default:
      return Entity::attributeString(id);
  }
}

} // namespace Inventory
