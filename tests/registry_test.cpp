// The model as the framework's type registry sees it once the library loaded.
#include <Inventory/Types.h>
#include <Kiv/KivAttr.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kiv::KivAttr;
using Kiv::KivType;
using ::testing::ElementsAre;
using namespace Inventory;

// Looks a descriptor up by its registered full name, so callers must include the namespace. The
// attribute test treats a null result as an unknown name and stops there before using it.
KivType const* type(std::string const& fullName) { return KivType::typeNode(Kiv::Name(fullName)); }

// Turns a null descriptor into an empty string. That lets an attribute without a key type be
// compared directly with an empty key column in kAttributes, with no special case in the loop.
std::string fullNameOf(KivType const* t) { return t ? t->fullName().string().str() : ""; }

// Checks two routes to a descriptor against each other: the lookup by name and the generated
// accessor. A new type needs a row here with its full name and its two kind flags.
TEST(RegistryTest, EveryTypeIsBoundUnderItsFullNameAndDescribed) {
  struct Row {
    char const* name;
    KivType const* descriptor;
    // Enums and plain value types both have entity false; enumType tells them apart. No row sets
    // both flags.
    bool entity, enumType;
  };
  Row const rows[] = {
      {"Inventory::CauseType", _fwkType_CauseType(), false, true},
      {"Inventory::ReloadCauses", _fwkType_ReloadCauses(), false, true},
      {"Inventory::Cause", Cause::_fwkType(), false, false},
      {"Inventory::PsocCause", PsocCause::_fwkType(), false, false},
      {"Inventory::PageFaultCause", PageFaultCause::_fwkType(), false, false},
      {"Inventory::ExternalVoltageRail", ExternalVoltageRail::_fwkType(), false, false},
      {"Inventory::VoltageRail", VoltageRail::_fwkType(), true, false},
      {"Inventory::Ucd9012ControllerBase", Ucd9012ControllerBase::_fwkType(), true, false},
      {"Inventory::Ucd9012Controller", Ucd9012Controller::_fwkType(), true, false},
      {"Inventory::Ucd9032Controller", Ucd9032Controller::_fwkType(), true, false},
      {"Inventory::PsocPowerController", PsocPowerController::_fwkType(), true, false},
      {"Inventory::PsocPmbusController", PsocPmbusController::_fwkType(), true, false},
      {"Inventory::Ucd9012ControllerDir", Ucd9012ControllerDir::_fwkType(), true, false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    // This compares addresses, so the lookup has to return the very object the accessor returns,
    // not a second descriptor with the same contents.
    EXPECT_EQ(type(row.name), row.descriptor);
    EXPECT_EQ(row.descriptor->isEntity(), row.entity);
    // Entity and value are exact opposites, and an enum counts as a value: the CauseType row
    // expects isEntity false, isValue true and isEnumType true.
    EXPECT_EQ(row.descriptor->isValue(), !row.entity);
    EXPECT_EQ(row.descriptor->isEnumType(), row.enumType);
    EXPECT_TRUE(row.descriptor->hasGenericIfSupport());
    EXPECT_GT(row.descriptor->size(), 0u);
  }
  // The loop asks just for a size above zero. These two lines pin exact sizes for one enum and one
  // value type, so a descriptor that reports some other non-zero size is still caught.
  EXPECT_EQ(_fwkType_CauseType()->size(), 4u);
  EXPECT_EQ(Cause::_fwkType()->size(), sizeof(Cause));
}

TEST(RegistryTest, AccessorsHandOutOneDescriptorAndEntitiesTheirMostDerived) {
  EXPECT_EQ(Ucd9032Controller::_fwkType(), Ucd9032Controller::_fwkType());
  auto c = Kiv::make<Ucd9032Controller>(Kiv::Name("c"), Hardware::SmbusDeviceId(1));
  // The static type is reduced to the root interface on purpose. Asking through it shows that the
  // answer comes from the object itself and not from the type of the reference.
  Kiv::PtrInterface const& asBase = *c;
  EXPECT_EQ(asBase.fwkType(), Ucd9032Controller::_fwkType());
  auto dir = ucd9012ControllerDirFactory(Kiv::Name("d"));
  // The same question through Kiv::Entity, for an object that came from a factory function instead
  // of Kiv::make.
  EXPECT_EQ(static_cast<Kiv::Entity const&>(*dir).fwkType(), Ucd9012ControllerDir::_fwkType());
  // A value type has no more derived type to report, so a default-constructed temporary is enough
  // here.
  EXPECT_EQ(Cause().fwkType(), Cause::_fwkType());
}

TEST(RegistryTest, BasesAndDerivedTypesAreLinked) {
  KivType const* base = Ucd9012ControllerBase::_fwkType();
  EXPECT_EQ(base->base(), PowerController::_fwkType());
  EXPECT_EQ(VoltageRail::_fwkType()->base(), Sensor::VoltageSensor::_fwkType());
  EXPECT_EQ(Ucd9012ControllerDir::_fwkType()->base(), Kiv::Entity::_fwkType());
  // A value type without a base reports null, so code that walks up the base chain can end on
  // null.
  EXPECT_EQ(Cause::_fwkType()->base(), nullptr);
  std::vector<std::string> derived;
  for (auto const& d : base->derivedTypes())
    derived.push_back(fullNameOf(d.ptr()));
  // ElementsAre fixes both the order and the number of entries, so a further type derived from the
  // controller base fails here until it is listed in its place. Ucd9012ControllerDir is absent
  // because its base is Kiv::Entity.
  EXPECT_THAT(derived,
              ElementsAre("Inventory::PsocPmbusController", "Inventory::PsocPowerController",
                          "Inventory::Ucd9012Controller", "Inventory::Ucd9032Controller"));
}

TEST(RegistryTest, ConstructorParametersAreDeclared) {
  // Joins the two parallel lists, names and types, into "name:type" strings by index. The loop is
  // bounded by the names, so the type list must be at least as long.
  auto names = [](KivType const* t) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < t->constructorArgNames().size(); ++i)
      out.push_back(t->constructorArgNames()[i].string().str() + ":" +
                    t->constructorArgTypes()[i].string().str());
    return out;
  };
  // The order is part of the check: the strings must come in the order in which the constructor's
  // parameters are declared.
  EXPECT_THAT(names(Cause::_fwkType()), ElementsAre("reloadCauseKey:Inventory::ReloadCauses",
                                                    "type:Inventory::CauseType", "id:U32"));
  EXPECT_THAT(names(VoltageRail::_fwkType()), ElementsAre("name:Kiv::Name", "id:U8"));
  EXPECT_THAT(names(PsocPmbusController::_fwkType()),
              ElementsAre("name:Kiv::Name", "deviceId:Hardware::SmbusDeviceId"));
  EXPECT_THAT(names(Ucd9012ControllerDir::_fwkType()), ElementsAre("name:Kiv::Name"));
  // An enum descriptor declares no constructor parameters, and both lists are then simply empty.
  EXPECT_TRUE(names(_fwkType_ReloadCauses()).empty());
}

// One row of the model's attribute table.
struct AttrRow {
  // Short name without its namespace; the test puts "Inventory::" in front before the lookup.
  char const* type;
  char const* name;
  // Registered full name of the attribute's type. Built-in types such as bool and U8 are
  // registered without a namespace, while the others carry theirs. For a collection this is the
  // type of a member.
  char const* attrType;
  // Full name of the key type of a collection, or empty for an attribute that has no key.
  char const* key;
  // The words first and second form one AttrFlags value and are compared together; introspection
  // is compared separately.
  Kiv::U32 first, second, introspection;
  // Ids are unique neither across types nor tied to a name: id 2 is reloadCauseKey in Cause but
  // railNum in ExternalVoltageRail. Rows are therefore found by type and name, and the id is then
  // checked.
  Kiv::AttributeId id;
};

// The test walks from this table to the registry, so a new attribute is checked once it has a row
// here. The four concrete controller kinds list just their log marker; what they inherit is
// covered by the next test.
AttrRow const kAttributes[] = {
    {"VoltageRail", "kivHasAttrLogInterface", "bool", "", 0x22001, 0x400, 8, 154},
    {"VoltageRail", "id", "U8", "", 0x220109, 0x40000400, 2, 386},
    {"VoltageRail", "overrideVoutUvLimit", "Units::Volts", "", 0x220143, 0x1000400, 2, 387},
    {"VoltageRail", "overrideVoutOvLimit", "Units::Volts", "", 0x220143, 0x1000400, 2, 388},
    {"VoltageRail", "overridePowerGoodOff", "Units::Volts", "", 0x220143, 0x1000400, 2, 389},
    {"VoltageRail", "fwkKey", "U8", "", 0x200001, 0x400, 0, 0},
    {"Cause", "reloadCauseKey", "Inventory::ReloadCauses", "", 0x220109, 0x40000400, 2, 2},
    {"Cause", "type", "Inventory::CauseType", "", 0x220109, 0x40000400, 2, 3},
    {"Cause", "id", "U32", "", 0x220109, 0x40000400, 2, 4},
    {"Cause", "isRemote", "bool", "", 0x220107, 0x400, 2, 5},
    {"PsocCause", "reloadCauseKey", "Inventory::ReloadCauses", "", 0x220109, 0x40000400, 2, 2},
    {"PsocCause", "bitNum", "U16", "", 0x220109, 0x40000400, 2, 3},
    {"PsocCause", "origin", "bool", "", 0x220109, 0x40000400, 2, 4},
    {"PageFaultCause", "reloadCauseKey", "Inventory::ReloadCauses", "", 0x220109, 0x40000400, 2, 2},
    {"PageFaultCause", "id", "U32", "", 0x220109, 0x40000400, 2, 3},
    {"PageFaultCause", "faultMask", "U32", "", 0x220109, 0x40000400, 2, 4},
    {"ExternalVoltageRail", "railNum", "U8", "", 0x220109, 0x40000400, 2, 2},
    {"ExternalVoltageRail", "faultType", "U8", "", 0x220109, 0x40000400, 2, 3},
    {"Ucd9012ControllerBase", "kivHasAttrLogInterface", "bool", "", 0x22001, 0x400, 8, 154},
    {"Ucd9012ControllerBase", "hasWatchdog", "bool", "", 0x222143, 0x1000400, 2, 642},
    {"Ucd9012ControllerBase", "isMainController", "bool", "", 0x222143, 0x1000400, 2, 643},
    {"Ucd9012ControllerBase", "rail", "Inventory::VoltageRail", "U8", 0x9a22143, 0x11000400, 0,
     644},
    {"Ucd9012ControllerBase", "externalVoltageRail", "Inventory::ExternalVoltageRail", "U32",
     0x1a22143, 0x1000400, 2, 645},
    {"Ucd9012ControllerBase", "location", "Kiv::String8", "", 0x222143, 0x1000400, 2, 646},
    {"Ucd9012ControllerBase", "kernelPanicEeprom", "Inventory::I2cDevice", "", 0x8222143, 0x1000400,
     2, 647},
    {"Ucd9012ControllerBase", "kernelPanicEepromWriteProtect", "Inventory::Gpo", "", 0x8222143,
     0x1000400, 2, 648},
    {"Ucd9012ControllerBase", "reloadCauseSortKey", "U32", "", 0x222143, 0x1000400, 2, 649},
    {"Ucd9012ControllerBase", "cause", "Inventory::Cause", "U32", 0x1a22143, 0x1000400, 2, 650},
    {"Ucd9012ControllerBase", "psocCause", "Inventory::PsocCause", "U32", 0x1a22143, 0x1000400, 2,
     651},
    {"Ucd9012ControllerBase", "pageFaultCause", "Inventory::PageFaultCause", "U32", 0x1a22143,
     0x1000400, 2, 652},
    {"Ucd9012ControllerBase", "shutdownEnabled", "bool", "", 0x222143, 0x1000400, 2, 653},
    {"Ucd9012ControllerBase", "pollingEnabled", "bool", "", 0x222143, 0x1000400, 2, 654},
    {"Ucd9012ControllerBase", "inMainPowerDomain", "bool", "", 0x222143, 0x1000400, 2, 655},
    {"Ucd9012Controller", "kivHasAttrLogInterface", "bool", "", 0x22001, 0x400, 8, 154},
    {"Ucd9032Controller", "kivHasAttrLogInterface", "bool", "", 0x22001, 0x400, 8, 154},
    {"PsocPowerController", "kivHasAttrLogInterface", "bool", "", 0x22001, 0x400, 8, 154},
    {"PsocPmbusController", "kivHasAttrLogInterface", "bool", "", 0x22001, 0x400, 8, 154},
    {"Ucd9012ControllerDir", "kivHasAttrLogInterface", "bool", "", 0x22001, 0x400, 8, 154},
    {"Ucd9012ControllerDir", "powerController", "Inventory::Ucd9012Controller", "Kiv::Name",
     0x9a20143, 0x11000400, 0, 258},
    {"Ucd9012ControllerDir", "ucd9032PowerController", "Inventory::Ucd9032Controller", "Kiv::Name",
     0x9a20143, 0x11000400, 0, 259},
    {"Ucd9012ControllerDir", "psocPowerController", "Inventory::PsocPowerController", "Kiv::Name",
     0x9a20143, 0x11000400, 0, 260},
};

TEST(RegistryTest, EveryAttributeIsInItsTypesScopeAsDefined) {
  for (AttrRow const& row : kAttributes) {
    SCOPED_TRACE(std::string(row.type) + "." + row.name);
    KivType const* t = type(std::string("Inventory::") + row.type);
    // A fatal check, because the next line dereferences the descriptor. It ends the whole test, so
    // rows after an unknown type are not reported in that run.
    ASSERT_NE(t, nullptr);
    Kiv::Ptr<KivAttr> a = t->scope()->attr(Kiv::Name(row.name));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id(), row.id);
    // The owner must be the type named in the row, even for the log marker, which has the same
    // name and id 154 in all seven entity types.
    EXPECT_EQ(a->owner(), t);
    EXPECT_EQ(fullNameOf(a->type()), row.attrType);
    EXPECT_EQ(fullNameOf(a->keyType()), row.key);
    // The outer parentheses keep the comma inside the braces from being read as a separator
    // between macro arguments.
    EXPECT_EQ(a->flags(), (KivAttr::AttrFlags{row.first, row.second}));
    EXPECT_EQ(a->introspectionFlags(), row.introspection);
  }
}

// A derived type holds its own copies of inherited attributes. The id stays that of the declaring
// type, while the owner becomes the derived type: rail keeps 644 from Ucd9012ControllerBase but is
// owned by Ucd9012Controller.
TEST(RegistryTest, InheritedAttributesAppearInDerivedTypesInQueueOrder) {
  KivType const* kind = Ucd9012Controller::_fwkType();
  struct Row {
    char const* name;
    Kiv::AttributeId id;
  };
  for (Row row : {Row{"name", 130}, Row{"description", 258}, Row{"uNum", 268}, Row{"deviceId", 386},
                  Row{"resetGpioPin", 517}, Row{"pollingEnabled", 654}, Row{"rail", 644}}) {
    Kiv::Ptr<KivAttr> a = kind->scope()->attr(Kiv::Name(row.name));
    ASSERT_TRUE(a) << row.name;
    EXPECT_EQ(a->id(), row.id) << row.name;
    EXPECT_EQ(a->owner(), kind) << row.name;
  }
  // This name has no VoltageRail row in kAttributes, so it checks inheritance for a type outside
  // the controller family.
  EXPECT_TRUE(VoltageRail::_fwkType()->scope()->attr(Kiv::Name("expectedVoltage")));
  // The kind's queue: every base attribute once, then nothing of its own but
  // the log marker, which stands where the base's stood.
  auto const& queue = kind->attributes();
  // Equal sizes mean the kind's own marker replaced the inherited one. Had it been added as well,
  // this queue would be one longer.
  EXPECT_EQ(queue.size(), Ucd9012ControllerBase::_fwkType()->attributes().size());
  // The size alone would not show a marker that was removed and appended again; it would then be
  // last instead of inMainPowerDomain.
  EXPECT_EQ(queue.back()->name(), Kiv::Name("inMainPowerDomain"));
  EXPECT_EQ(queue.front()->name(), Kiv::Name("name"));
}

TEST(RegistryTest, EnumeratorsAreAttributesNumberedByTheirValue) {
  KivType const* reload = _fwkType_ReloadCauses();
  // The position in this array is the expected value of the enumerator, from powerLoss at 0 to
  // systemWatchdog at 19. Keep it in value order, and change the loop bound of 20 along with it.
  char const* const names[] = {"powerLoss",
                               "watchdog",
                               "reboot",
                               "remoteReboot",
                               "overTemp",
                               "zelSeuError",
                               "dpmSeuError",
                               "cpldSeuError",
                               "upperDpmSeuError",
                               "upperZelSeuError",
                               "internalRail",
                               "plxError",
                               "fansMissing",
                               "lower",
                               "upper",
                               "cpu",
                               "lowerZelSeuError",
                               "systemPowerLoss",
                               "systemOverTemp",
                               "systemWatchdog"};
  for (int v = 0; v < 20; ++v) {
    Kiv::Ptr<KivAttr> a = reload->scope()->attr(Kiv::Name(names[v]));
    ASSERT_TRUE(a) << names[v];
    EXPECT_EQ(a->id(), v);
    // An enumerator has the enum itself as its type, not an integer type.
    EXPECT_EQ(a->type(), reload);
    EXPECT_EQ(a->flags(), (KivAttr::AttrFlags{0x20001, 0x40200400}));
  }
  KivType const* cause = _fwkType_CauseType();
  EXPECT_EQ(cause->scope()->attr(Kiv::Name("mon"))->id(), 2);
  // Besides its enumerators, an enum has one attribute for the value it holds, reached through
  // valAttr. The check is fatal because the next lines dereference it.
  ASSERT_NE(cause->valAttr(), nullptr);
  EXPECT_EQ(cause->valAttr()->name(), Kiv::Name("value"));
  EXPECT_EQ(cause->valAttr()->id(), 1);
}

TEST(RegistryTest, MemberCollectionsDeclareTheirKeysAndMemberParameters) {
  // The same pairing as in the constructor test, but for the parameters a collection needs to
  // create a member.
  auto args = [](KivAttr const& a) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < a.memberConstructorArgNames().size(); ++i)
      out.push_back(a.memberConstructorArgNames()[i].string().str() + ":" +
                    a.memberConstructorArgTypes()[i].string().str());
    return out;
  };
  auto rail = Ucd9012ControllerBase::_fwkType()->scope()->attr(Kiv::Name("rail"));
  // VoltageRail's constructor takes a name and an id, yet the collection declares just the id,
  // which is also its key.
  EXPECT_THAT(args(*rail), ElementsAre("id:U8"));
  EXPECT_EQ(rail->keyAttrName(), Kiv::Name("id"));
  EXPECT_EQ(rail->keyAttr(), nullptr); // the controller has no attribute "id"
  EXPECT_EQ(rail->keyOffset(), 0u);
  EXPECT_EQ(rail->memberFlags(), 34u);

  KivType const* dir = Ucd9012ControllerDir::_fwkType();
  for (char const* name : {"powerController", "ucd9032PowerController", "psocPowerController"}) {
    auto a = dir->scope()->attr(Kiv::Name(name));
    EXPECT_THAT(args(*a), ElementsAre("name:Kiv::Name", "deviceId:Hardware::SmbusDeviceId"));
    EXPECT_EQ(a->keyAttrName(), Kiv::Name("name"));
    // Here the key name does resolve, because the directory has a name attribute of its own from
    // Kiv::Entity. For rail above, keyAttr is null although keyAttrName is set, so code must not
    // infer one from the other.
    ASSERT_NE(a->keyAttr(), nullptr);
    EXPECT_EQ(a->keyAttr()->id(), Kiv::Entity::nameId);
    EXPECT_EQ(a->memberFlags(), 34u);
  }
  // The kinds inherit the declaration with the collection.
  auto copied = Ucd9032Controller::_fwkType()->scope()->attr(Kiv::Name("rail"));
  EXPECT_THAT(args(*copied), ElementsAre("id:U8"));
}

TEST(RegistryTest, TheDirectoryDescriptorBuildsDirectories) {
  Kiv::Ptr<Kiv::Entity> e = Ucd9012ControllerDir::_fwkType()->newEntity(Kiv::Name("rack"), nullptr);
  auto dir = Kiv::dynamicPtrCast<Ucd9012ControllerDir>(e);
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->name(), Kiv::Name("rack"));
  // A second call with the same name builds a new directory; the descriptor does not hand back the
  // earlier one.
  EXPECT_NE(Ucd9012ControllerDir::_fwkType()->newEntity(Kiv::Name("rack"), nullptr), e);
  // Cause is a value type, so its descriptor cannot build an entity and reports that by throwing
  // instead of returning null.
  EXPECT_THROW(Cause::_fwkType()->newEntity(Kiv::Name("x"), nullptr), Kiv::RangeException);
}

} // namespace
