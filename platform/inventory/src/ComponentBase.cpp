/*
 * Stores the descriptive attributes of a component and tells observers about them. Every setter
 * goes through storeAndNotify, which gets the observer callback as a template argument and the
 * field, new value and attribute id as arguments. The texts sit together in texts_ and are picked
 * by member pointer, while requirement_ and uNum_ are passed as fields of their own.
 * attributeString turns the same ids back into names.
 */
#include <Inventory/ComponentBase.h>

namespace Inventory {

ComponentBase::~ComponentBase() = default;

// clang-format off
void ComponentBase::descriptionIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onDescription>(texts_, &Texts::description, v, descriptionId); }
// Callback, member and id on a line must name the same attribute. The ids share one type, so an id
// taken from another line would still compile and be passed on for the wrong attribute.
void ComponentBase::modelNameIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onModelName>(texts_, &Texts::modelName, v, modelNameId); }
void ComponentBase::vendorTypeIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onVendorType>(texts_, &Texts::vendorType, v, vendorTypeId); }
void ComponentBase::hardwareRevIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onHardwareRev>(texts_, &Texts::hardwareRev, v, hardwareRevId); }
void ComponentBase::firmwareRevIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onFirmwareRev>(texts_, &Texts::firmwareRev, v, firmwareRevId); }
void ComponentBase::serialNumIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onSerialNum>(texts_, &Texts::serialNum, v, serialNumId); }
void ComponentBase::mfgNameIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onMfgName>(texts_, &Texts::mfgName, v, mfgNameId); }
void ComponentBase::mfgDateIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onMfgDate>(texts_, &Texts::mfgDate, v, mfgDateId); }
void ComponentBase::apiIs(Kiv::String8 const& v) { storeAndNotify<&NotifieeConst::onApi>(texts_, &Texts::api, v, apiId); }
void ComponentBase::requirementIs(Requirement v) { storeAndNotify<&NotifieeConst::onRequirement>(requirement_, v, requirementId); }
void ComponentBase::uNumIs(Kiv::U16 v) { storeAndNotify<&NotifieeConst::onUNum>(uNum_, v, uNumId); }
// clang-format on

Kiv::String8 ComponentBase::attributeString(Kiv::AttributeId id) const {
  // These names repeat the ones ComponentBase::_fwkType() registers for the same ids, so a rename
  // has to be made in both places.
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
      // An id of no component attribute goes to the base class, which decides the answer for
      // unknown ids.
      return Entity::attributeString(id);
  }
}

} // namespace Inventory
