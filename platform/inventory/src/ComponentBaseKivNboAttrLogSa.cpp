#include <Inventory/ComponentBaseKivNboAttrLogSa.h>
#include <Kiv/KivAttr.h>

namespace Inventory {

using Kiv::AttributeId;
using Adapter = ComponentBase::StreamLevel;

namespace {

constexpr AttributeId kFirst = ComponentBase::descriptionId;
constexpr AttributeId kLast = ComponentBase::uNumId;

bool isText(AttributeId id) noexcept {
  return id >= ComponentBase::descriptionId && id <= ComponentBase::apiId;
}

using Mark = Kiv::DirtyMark<Adapter>;

Kiv::String8 textOf(ComponentBase const& c, AttributeId id) {
  switch (id) {
    case ComponentBase::descriptionId:
      return c.description();
    case ComponentBase::modelNameId:
      return c.modelName();
    case ComponentBase::vendorTypeId:
      return c.vendorType();
    case ComponentBase::hardwareRevId:
      return c.hardwareRev();
    case ComponentBase::firmwareRevId:
      return c.firmwareRev();
    case ComponentBase::serialNumId:
      return c.serialNum();
    case ComponentBase::mfgNameId:
      return c.mfgName();
    case ComponentBase::mfgDateId:
      return c.mfgDate();
    default:
      return c.api();
  }
}

void textIs(ComponentBase& c, AttributeId id, Kiv::String8 const& v) {
  switch (id) {
    case ComponentBase::descriptionId:
      return c.descriptionIs(v);
    case ComponentBase::modelNameId:
      return c.modelNameIs(v);
    case ComponentBase::vendorTypeId:
      return c.vendorTypeIs(v);
    case ComponentBase::hardwareRevId:
      return c.hardwareRevIs(v);
    case ComponentBase::firmwareRevId:
      return c.firmwareRevIs(v);
    case ComponentBase::serialNumId:
      return c.serialNumIs(v);
    case ComponentBase::mfgNameId:
      return c.mfgNameIs(v);
    case ComponentBase::mfgDateId:
      return c.mfgDateIs(v);
    default:
      return c.apiIs(v);
  }
}

} // namespace

Adapter::FlowOut::~FlowOut() = default;

Kiv::KivAttr const* Adapter::attrFor(AttributeId id) noexcept {
  static Kiv::KivAttr const* const attrs[] = {
      kivAttrOf(ComponentBase::_fwkType(), "description"),
      kivAttrOf(ComponentBase::_fwkType(), "modelName"),
      kivAttrOf(ComponentBase::_fwkType(), "vendorType"),
      kivAttrOf(ComponentBase::_fwkType(), "hardwareRev"),
      kivAttrOf(ComponentBase::_fwkType(), "firmwareRev"),
      kivAttrOf(ComponentBase::_fwkType(), "serialNum"),
      kivAttrOf(ComponentBase::_fwkType(), "mfgName"),
      kivAttrOf(ComponentBase::_fwkType(), "mfgDate"),
      kivAttrOf(ComponentBase::_fwkType(), "api"),
      kivAttrOf(ComponentBase::_fwkType(), "requirement"),
      kivAttrOf(ComponentBase::_fwkType(), "uNum"),
  };
  return id >= kFirst && id <= kLast ? attrs[id - kFirst] : nullptr;
}

// ---- outgoing

bool Adapter::kivHandleTextSerialize(AttributeId id) {
  Kiv::Ptr<ComponentBase> const c = notifier();
  if (!c) return true;
  return Kiv::nothingLeft(
      kivTextOut(id, attrFor(id), Mark{this, id}, [&] { return textOf(*c, id); }));
}

void Adapter::onDescription() { kivHandleTextSerialize(ComponentBase::descriptionId); }
void Adapter::onModelName() { kivHandleTextSerialize(ComponentBase::modelNameId); }
void Adapter::onVendorType() { kivHandleTextSerialize(ComponentBase::vendorTypeId); }
void Adapter::onHardwareRev() { kivHandleTextSerialize(ComponentBase::hardwareRevId); }
void Adapter::onFirmwareRev() { kivHandleTextSerialize(ComponentBase::firmwareRevId); }
void Adapter::onSerialNum() { kivHandleTextSerialize(ComponentBase::serialNumId); }
void Adapter::onMfgName() { kivHandleTextSerialize(ComponentBase::mfgNameId); }
void Adapter::onMfgDate() { kivHandleTextSerialize(ComponentBase::mfgDateId); }
void Adapter::onApi() { kivHandleTextSerialize(ComponentBase::apiId); }

void Adapter::onRequirement() {
  AttributeId const id = ComponentBase::requirementId;
  kivScalarOutOf(this, id, 4, attrFor(id),
                 [](auto const& c) { return static_cast<Kiv::U32>(c.requirement()); });
}

void Adapter::onUNum() {
  AttributeId const id = ComponentBase::uNumId;
  kivScalarOutOf(this, id, 2, attrFor(id), [](auto const& c) { return c.uNum(); });
}

void Adapter::doNotification(AttributeId id, void* key) {
  switch (id) {
    case ComponentBase::descriptionId:
      return onDescription();
    case ComponentBase::modelNameId:
      return onModelName();
    case ComponentBase::vendorTypeId:
      return onVendorType();
    case ComponentBase::hardwareRevId:
      return onHardwareRev();
    case ComponentBase::firmwareRevId:
      return onFirmwareRev();
    case ComponentBase::serialNumId:
      return onSerialNum();
    case ComponentBase::mfgNameId:
      return onMfgName();
    case ComponentBase::mfgDateId:
      return onMfgDate();
    case ComponentBase::apiId:
      return onApi();
    case ComponentBase::requirementId:
      return onRequirement();
    case ComponentBase::uNumId:
      return onUNum();
    default:
      return Kiv::Entity::KivNboAttrLogSa::doNotification(id, key);
  }
}

AttributeId Adapter::handleAttrFlowOut(AttributeId from) {
  Kiv::Ptr<FlowOut> const fo = flowOut();
  return kivFlowOutPass(
      fo.ptr(), from, kFirst, kLast,
      [&](AttributeId f) { return Kiv::Entity::KivNboAttrLogSa::handleAttrFlowOut(f); },
      [&](AttributeId id, bool& done) {
        if (isText(id)) {
          auto const* rest = fo->valueIter();
          if (fo->isDirty(id) || (rest && rest->attributeId == id))
            done = kivHandleTextSerialize(id);
          fo->isDirtyIs(id, !done);
          return true;
        }
        if (fo->isDirty(id))
          kivFlowOutDirtyRun(Mark{this, id}, [&] { doNotification(id, nullptr); });
        return false;
      });
}

// ---- incoming

void Adapter::decodeRecord(AttributeId id, DeserializationOptions opts, Kiv::U32 n,
                           IncomingRecord const& record) {
  Kiv::Ptr<ComponentBase> const c = notifier();
  if (id < kFirst || id > kLast || !c)
    return Kiv::Entity::KivNboAttrLogSa::decodeRecord(id, opts, n, record);
  if (isText(id)) {
    kivMsgChannelModeIs(Kiv::MsgChannel::Constrainer::KivEntry::kModeRecordArrived);
    // Sending the current value: the record's text is not read at all.
    if (!record.applying()) return doNotification(id, nullptr);
    Kiv::String8 text;
    if (kivTextIn(record, id, n, text)) textIs(*c, id, text);
    return;
  }
  if (id == ComponentBase::requirementId) {
    Requirement const v = kivEnumIn(record, &RequirementInstance);
    return record.applying() ? c->requirementIs(v) : onRequirement();
  }
  Kiv::U16 const v = record.input()->nextU16();
  record.applying() ? c->uNumIs(v) : onUNum();
}

// ---- the component's hooks

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa const>
ComponentBase::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const {
  return kivNboAttrLogSaIn(notifiees_, out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>
ComponentBase::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  return kivNboAttrLogSaIn(notifiees_, out);
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> ComponentBase::kivNboAttrLogSaForMsgChannel(
    Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& sa) const {
  return kivNboAttrLogSaForMsgChannelIn(notifiees_, sa);
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>
ComponentBase::kivNboAttrLogSaIs(Kiv::NotifieeConst::Kiv_BitSet bits, Kiv::U32 n,
                                 Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                 Kiv::PtrInterface* parent) {
  return adapterFor<KivNboAttrLogSa>(this, bits, n, out, parent);
}

} // namespace Inventory
