/*
 * Implements the setters of a component's attributes and the lookup from attribute id to attribute
 * name. A setter does no work of its own: it passes its field, the new value and the attribute id
 * to `storeAndNotify`, with the observer hook as a template argument. Field, hook and id must name
 * the same attribute, because the compiler accepts a mix-up between two string attributes.
 */
#include <Inventory/ComponentBase.h>

namespace Inventory {

ComponentBase::~ComponentBase() = default;

// clang-format off
void ComponentBase::descriptionIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onDescription>(description_, v, descriptionId); }
void ComponentBase::modelNameIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onModelName>(modelName_, v, modelNameId); }
void ComponentBase::vendorTypeIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onVendorType>(vendorType_, v, vendorTypeId); }
void ComponentBase::hardwareRevIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onHardwareRev>(hardwareRev_, v, hardwareRevId); }
void ComponentBase::firmwareRevIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onFirmwareRev>(firmwareRev_, v, firmwareRevId); }
void ComponentBase::serialNumIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onSerialNum>(serialNum_, v, serialNumId); }
void ComponentBase::mfgNameIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onMfgName>(mfgName_, v, mfgNameId); }
void ComponentBase::mfgDateIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onMfgDate>(mfgDate_, v, mfgDateId); }
void ComponentBase::apiIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onApi>(api_, v, apiId); }
void ComponentBase::requirementIs(Requirement v) { storeAndNotify<&NotifieeConst::onRequirement>(requirement_, v, requirementId); }
void ComponentBase::uNumIs(Kiv::U16 v) { storeAndNotify<&NotifieeConst::onUNum>(uNum_, v, uNumId); }
// clang-format on

Kiv::String8 ComponentBase::attributeString(Kiv::AttributeId id) const {
  // The result is the attribute's name, not its current value. A new attribute needs its own case
  // here, or its id falls through to the default.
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
      // Ids that this level does not own go to `Entity`, which decides what an unknown one yields.
      return Entity::attributeString(id);
  }
}

} // namespace Inventory
