// Controllers and rails on the attribute log: the records their adapters
// send, the root records that announce them, and the copies built from them.
#include "Kinds.h"
#include "LogLink.h"

#include <Inventory/CauseLog.h>
#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDir.h>
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>
#include <Inventory/VoltageRailKivNboAttrLogSa.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::AttributeId;
using Kiv::EntityId;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U8;
using Kiv::NboAttrLog::In;
using Kiv::NboAttrLog::MsgHeader;
using logtest::Link;
using SA = Kiv::StreamAdapter;
using FlowOut = Kiv::NboAttrLog::FlowOut;
using BaseAdapter = Ucd9012ControllerBase::KivNboAttrLogSa;
using RailAdapter = VoltageRail::KivNboAttrLogSa;

// The bytes of a payload as the log's items make them: network byte order.
struct Bytes {
  std::vector<U8> v;
  Bytes& u8(U8 x) {
    v.push_back(x);
    return *this;
  }
  Bytes& u32(U32 x) {
    for (int s = 24; s >= 0; s -= 8)
      u8(static_cast<U8>(x >> s));
    return *this;
  }
  Bytes& u64(Kiv::U64 x) {
    u32(static_cast<U32>(x >> 32));
    return u32(static_cast<U32>(x));
  }
  Bytes& f64(double d) { return u64(std::bit_cast<Kiv::U64>(d)); }
  Bytes& str(std::string_view s) {
    u32(static_cast<U32>(s.size()));
    for (char c : s)
      u8(static_cast<U8>(c));
    return *this;
  }
  // A payload section: its number and size, then its content.
  Bytes& section(U8 n, Bytes const& content) {
    u8(n).u32(static_cast<U32>(content.v.size()));
    v.insert(v.end(), content.v.begin(), content.v.end());
    return *this;
  }
};

// One record read back: its header and the value between its tokens.
struct Record {
  MsgHeader h;
  std::vector<U8> value;
};

MsgHeader header(EntityId e, AttributeId id, U32 fixedSize = 0, U32 insertMark = 0) {
  MsgHeader h;
  h.entityId = e;
  h.attributeId = id;
  h.variableSize = fixedSize ? 0 : 1;
  h.fixedSize = fixedSize;
  h.insertMark = insertMark;
  return h;
}

// Every record that has arrived on `in`; a record of a string piece is
// read whole into `texts` (by entity and attribute) instead.
std::vector<Record>
records(In& in, std::map<std::pair<EntityId, AttributeId>, Kiv::String8::Iterator>* texts = nullptr,
        AttributeId textId = Ucd9012ControllerBase::locationId) {
  std::vector<Record> out;
  while (in.hasMessage()) {
    Record r{in.nextHeader(), {}};
    if (texts && r.h.attributeId == textId) {
      in.nextStringPiece((*texts)[{r.h.entityId, r.h.attributeId}]);
      EXPECT_EQ(in.remaining(), 0u);
    }
    while (in.remaining())
      r.value.push_back(in.nextU8());
    out.push_back(std::move(r));
  }
  return out;
}

// The records of entity `e` whose attribute `keep` accepts.
template <class Keep>
std::vector<Record> of(std::vector<Record> const& all, EntityId e, Keep keep) {
  std::vector<Record> out;
  for (auto const& r : all)
    if (r.h.entityId == e && keep(r.h.attributeId)) out.push_back(r);
  return out;
}

// `all` with each entity id given as its order of first appearance in the
// headers, in them and in the values that carry it: records of two links
// compare.
std::vector<Record> byAppearance(std::vector<Record> all) {
  std::map<EntityId, EntityId> ids;
  for (auto const& r : all)
    ids.try_emplace(r.h.entityId, ids.size() + 1);
  for (auto& r : all) {
    r.h.entityId = ids[r.h.entityId];
    for (std::size_t i = 0; i + 8 <= r.value.size(); ++i) {
      EntityId id = 0;
      for (std::size_t k = 0; k < 8; ++k)
        id = id << 8 | r.value[i + k];
      if (auto const it = ids.find(id); it != ids.end() && id > 0xffffffffu)
        for (std::size_t k = 0; k < 8; ++k)
          r.value[i + k] = U8(it->second >> (8 * (7 - k)));
    }
  }
  return all;
}

Bytes marker(AttributeId id, U32 type) {
  return Bytes().u32(static_cast<U32>(id)).u32(type).u32(0);
}

void expectRecord(Record const& r, MsgHeader const& h, Bytes const& value) {
  EXPECT_EQ(r.h, h) << "attribute " << h.attributeId;
  EXPECT_EQ(r.value, value.v) << "attribute " << h.attributeId;
}

constexpr AttributeId kMarker = SA::kTransactionAttrId;

// A controller with every kind of own attribute set, streamed from side a.
struct Streamed {
  explicit Streamed(Link& link) : link(link) {
    dev->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr)->doSerializeOrphan();
    for (U8 id : {1, 2, 3}) {
      auto r = c->railIs(id);
      r->overrideVoutUvLimitIs(Units::Volts(id + 0.25));
      r->overrideVoutOvLimitIs(Units::Volts(id + 0.5));
      r->overridePowerGoodOffIs(Units::Volts(id + 0.75));
    }
    c->causeIs(4, Cause(watchdog, gpio, 7));
    Cause remote(systemWatchdog, mon, 8);
    remote.isRemoteIs(true);
    c->causeIs(9, remote);
    c->pageFaultCauseIs(2, PageFaultCause(cpu, 5, 0xff00));
    c->externalVoltageRailIs(7, ExternalVoltageRail(3, 9));
    c->locationIs(Kiv::String8(std::string(300, 'L')));
    c->kernelPanicEepromIs(dev);
    c->reloadCauseSortKeyIs(0x01020304);
    c->hasWatchdogIs(true);
    sa = c->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
    sa->doSerializeOrphan();
    link.flushA();
  }
  EntityId railId(U8 id) const { return c->rail(id)->kivNboAttrLogSa(link.a.out)->entityId(); }

  Link& link;
  Ptr<I2cDevice> dev = Kiv::make<I2cDevice>(Kiv::Name("eeprom"));
  Ptr<Ucd9032Controller> c = Kiv::make<Ucd9032Controller>(Kiv::Name("ctl"), SmbusDeviceId(0x34));
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
};

TEST(ControllerLogTest, AnAnnouncedControllerSendsEveryRecordInItsLayout) {
  Link link;
  Streamed s(link);
  std::map<std::pair<EntityId, AttributeId>, Kiv::String8::Iterator> texts;
  auto const all = records(*link.b.in, &texts);
  EntityId const e = s.sa->entityId();
  EntityId const devId = s.dev->entityId(link.a.out, false, true, true);

  // The root record: the kind's type chain down to the last base above the
  // entity, the name and device id, the adapter's entity id.
  auto const roots = of(all, SA::kRootEntityId, [](AttributeId id) { return id == 136; });
  ASSERT_EQ(roots.size(), 2u); // the EEPROM's, then the controller's
  Bytes types;
  for (char const* t :
       {"Inventory::Ucd9032Controller", "Inventory::Ucd9012ControllerBase",
        "Inventory::PowerController", "Inventory::Smbus::Device", "Inventory::ComponentBase"})
    types.str(t);
  expectRecord(
      roots[1], header(1, 136),
      Bytes().section(1, types).section(3, Bytes().str("ctl").u8(0x34)).section(4, Bytes().u64(e)));

  // The rails whole at once, between markers; then the pass sends the own
  // attributes in id order, the other collections whole between markers.
  auto const own = of(all, e, [](AttributeId id) {
    return id == kMarker || (id >= 642 && id <= 655) || (id <= -642 && id >= -655);
  });
  std::vector<std::pair<MsgHeader, Bytes>> expected;
  // Members go in their map's order.
  auto railInserts = [&] {
    for (auto const& r : s.c->railMap())
      expected.push_back(
          {header(e, 644, 0, 151), Bytes().u8(r.fwkKey()).u64(s.railId(r.fwkKey()))});
  };
  auto open = [&](AttributeId id) { expected.push_back({header(e, kMarker, 12), marker(id, 0)}); };
  auto close = [&](AttributeId id) { expected.push_back({header(e, kMarker, 12), marker(id, 2)}); };
  open(644);
  railInserts();
  close(644);
  expected.push_back({header(e, 642, 1), Bytes().u8(1)});
  expected.push_back({header(e, 643, 1), Bytes().u8(0)});
  open(645);
  expected.push_back({header(e, 645), Bytes().u32(7).u8(3).u8(9)});
  close(645);
  expected.push_back({header(e, 646), Bytes()}); // the piece, checked below
  expected.push_back({header(e, 647), Bytes().u64(devId)});
  expected.push_back({header(e, 648), Bytes().u64(0)});
  expected.push_back({header(e, 649, 4), Bytes().u32(0x01020304)});
  open(650);
  // The table's order is its keys' reversed hashes: 4 (0b100) before 9 (0b1001).
  ASSERT_EQ(s.c->causeMap().first()->key(), 4u);
  expected.push_back({header(e, 650), Bytes().u32(4).u32(1).u32(1).u32(7).u8(0)});
  expected.push_back({header(e, 650), Bytes().u32(9).u32(19).u32(2).u32(8).u8(1)});
  close(650);
  open(651);
  close(651);
  open(652);
  expected.push_back({header(e, 652), Bytes().u32(2).u32(15).u32(5).u32(0xff00)});
  close(652);
  for (AttributeId id : {653, 654, 655})
    expected.push_back({header(e, id, 1), Bytes().u8(id == 655 ? 0 : 1)});
  ASSERT_EQ(own.size(), expected.size());
  for (std::size_t i = 0; i < own.size(); ++i)
    expectRecord(own[i], expected[i].first, expected[i].second);
  EXPECT_EQ((texts[{e, 646}].string().view()), std::string(300, 'L'));

  // Each rail streams its limits under its child adapter's id.
  for (U8 id : {1, 2, 3}) {
    auto const limits = of(all, s.railId(id), [](AttributeId a) { return a >= 387 && a <= 389; });
    ASSERT_EQ(limits.size(), 3u);
    for (int i = 0; i < 3; ++i)
      expectRecord(limits[i], header(s.railId(id), 387 + i), Bytes().f64(id + 0.25 * (i + 1)));
  }
}

// A record goes in one step where the ring's free room takes it in one
// piece, else item by item. The announcement started at every offset that
// splits one of its records at the ring's end has the same records as one
// that splits none: markers, references, inserts and values alike.
TEST(ControllerLogTest, ARecordSplitAtTheRingsEndHasTheBytesOfAWholeOne) {
  constexpr U32 kCapacity = 8192, kMaxMessage = 160;
  // Moves the ring's ends `n` (at least a record's 28 bytes) further on, in
  // records of entity 2 that side b reads and drops.
  auto const advance = [](Link& link, U32 n) {
    while (n) {
      U32 const chunk = n <= 4000 ? n : n - 4000 < 28 ? n - 28 : 4000;
      n -= chunk;
      link.a.out->nextHeaderIs(header(2, 300));
      link.a.out->transactTokenIs(Kiv::Connection::Out::TransactToken::begin);
      for (U32 i = 0; i < chunk - 28; ++i)
        link.a.out->putU8(0);
      link.a.out->transactTokenIs(Kiv::Connection::Out::TransactToken::end);
      link.b.in->nextHeader();
      link.b.in->messageDone();
    }
  };
  auto const announced = [&](U32 offset, U32* size) {
    Link link(kCapacity, kMaxMessage);
    if (offset) advance(link, offset);
    Kiv::U64 const before = link.a.out->written();
    Streamed s(link);
    *size = U32(link.a.out->written() - before);
    return byAppearance(records(*link.b.in));
  };
  U32 size = 0;
  auto const whole = announced(0, &size);
  ASSERT_LT(size + 28, kCapacity);
  ASSERT_GT(whole.size(), 40u);
  // The location goes in several pieces.
  ASSERT_GT(std::count_if(whole.begin(), whole.end(),
                          [](auto const& r) { return r.h.attributeId == 646; }),
            1);
  for (U32 offset = kCapacity - size + 1; offset < kCapacity; ++offset) {
    SCOPED_TRACE(offset);
    U32 n = 0;
    auto const split = announced(offset, &n);
    EXPECT_EQ(n, size);
    ASSERT_EQ(split.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(split[i].h, whole[i].h) << "record " << i;
      EXPECT_EQ(split[i].value, whole[i].value) << "record " << i;
    }
  }
}

// The fields that live apart until one is set go the same way whether
// they were never set or set and set back: the announcements of the two
// controllers are the same records.
TEST(ControllerLogTest, AFieldSetBackToItsDefaultGoesAsOneNeverSet) {
  auto const announced = [](bool setBack) {
    Link link;
    auto dev = Kiv::make<I2cDevice>(Kiv::Name("eeprom"));
    auto gpo = Kiv::make<Gpo>(Kiv::Name("wp"));
    auto c = Kiv::make<Ucd9032Controller>(Kiv::Name("ctl"), SmbusDeviceId(0x34));
    for (U8 id : {1, 2})
      c->railIs(id);
    if (setBack) {
      ComponentBase::Attrs::forEach([&](auto line) {
        using L = decltype(line);
        if constexpr (L::kind == Kiv::AttrKind::text) {
          L::set(*c, "x");
          L::set(*c, "");
        }
      });
      c->kernelPanicEepromIs(dev);
      c->kernelPanicEepromIs(nullptr);
      c->kernelPanicEepromWriteProtectIs(gpo);
      c->kernelPanicEepromWriteProtectIs(nullptr);
      c->causeIs(1, Cause(watchdog, gpio, 7));
      c->causeDel(1);
      auto r = c->rail(2);
      r->descriptionIs("core");
      r->descriptionIs("");
      VoltageRail::Attrs::forEach([&](auto line) {
        decltype(line)::set(*r, Units::Volts(1.5));
        decltype(line)::set(*r, VoltageRail::kNoLimit);
      });
    }
    auto sa = c->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
    sa->doSerializeOrphan();
    link.flushA();
    return byAppearance(records(*link.b.in));
  };
  auto const never = announced(false);
  auto const setBack = announced(true);
  ASSERT_GT(never.size(), 20u);
  ASSERT_EQ(setBack.size(), never.size());
  for (std::size_t i = 0; i < never.size(); ++i) {
    EXPECT_EQ(setBack[i].h, never[i].h) << "record " << i;
    EXPECT_EQ(setBack[i].value, never[i].value) << "record " << i;
  }
}

TEST(ControllerLogTest, TheOtherSideBuildsTheCopyAndBindsItsRails) {
  Link link;
  Streamed s(link);
  link.demuxB()->handleInput();
  Ptr<Kiv::StreamAdapter> const copySa = link.demuxB()->reactor(s.sa->entityId());
  ASSERT_TRUE(copySa);
  auto* copy = dynamic_cast<Ucd9032Controller*>(copySa->kivNotifierEntity());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->name(), Kiv::Name("ctl"));
  EXPECT_EQ(copy->deviceId(), SmbusDeviceId(0x34));
  ASSERT_EQ(copy->railMap().size(), 3u);
  for (U8 id : {1, 2, 3}) {
    Ptr<VoltageRail> const r = copy->rail(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name(), Kiv::Name(std::to_string(id)));
    auto const child = r->kivNboAttrLogSa(link.b.out);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->entityId(), s.railId(id)); // bound to the id in the insert
    EXPECT_EQ(link.demuxB()->reactor(s.railId(id)), child);
    EXPECT_FALSE(child->kivFlag(SA::kStale));
    EXPECT_EQ(r->overrideVoutOvLimit(), Units::Volts(id + 0.5));
  }
  // The EEPROM was built from its own root record, and referred to.
  ASSERT_TRUE(copy->kernelPanicEeprom());
  EXPECT_EQ(copy->kernelPanicEeprom()->name(), Kiv::Name("eeprom"));
  // Applying sent nothing back.
  EXPECT_FALSE(link.a.in->hasMessage());
}

TEST(ControllerLogTest, EachKindAndTheRailAndDirectoryNameTheirTypesAndArguments) {
  struct Case {
    Ptr<Kiv::Entity> entity;
    std::vector<char const*> types;
    Bytes args;
  };
  auto dir = ucd9012ControllerDirFactory(Kiv::Name("d"));
  auto owner = Kiv::make<PsocPowerController>(Kiv::Name("p"), SmbusDeviceId(1));
  Ptr<Kiv::Entity> rail = owner->railIs(7).ptr();
  std::vector<Case> const cases = {
      {Kiv::make<Ucd9012Controller>(Kiv::Name("a"), SmbusDeviceId(2)),
       {"Inventory::Ucd9012Controller"},
       Bytes().str("a").u8(2)},
      {Kiv::make<PsocPmbusController>(Kiv::Name("b"), SmbusDeviceId(3)),
       {"Inventory::PsocPmbusController"},
       Bytes().str("b").u8(3)},
      {owner, {"Inventory::PsocPowerController"}, Bytes().str("p").u8(1)},
      {rail,
       {"Inventory::VoltageRail", "Inventory::Sensor::VoltageSensor"},
       Bytes().str("7").u8(7)},
      {dir, {"Inventory::Ucd9012ControllerDir"}, Bytes().str("d")},
  };
  for (auto const& c : cases) {
    Link link;
    auto const sa = c.entity->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
    sa->doSerializeOrphan();
    auto const all = records(*link.b.in);
    ASSERT_FALSE(all.empty());
    Bytes types;
    for (char const* t : c.types)
      types.str(t);
    if (c.types.size() == 1 && c.entity != dir)
      for (char const* t : {"Inventory::Ucd9012ControllerBase", "Inventory::PowerController",
                            "Inventory::Smbus::Device", "Inventory::ComponentBase"})
        types.str(t);
    expectRecord(
        all[0], header(1, 136),
        Bytes().section(1, types).section(3, c.args).section(4, Bytes().u64(sa->entityId())));
  }
}

TEST(ControllerLogTest, EachDescriptorBuildsItsOwnTypeFromTheArguments) {
  struct Case {
    Kiv::KivType const* type;
    Bytes args;
    Kiv::KivType const* built;
  };
  std::vector<Case> const cases = {
      {Ucd9012ControllerDir::_fwkType(), Bytes().str("d"), Ucd9012ControllerDir::_fwkType()},
      {VoltageRail::_fwkType(), Bytes().str("9").u8(7), VoltageRail::_fwkType()},
      {Ucd9012ControllerBase::_fwkType(), Bytes().str("b").u8(5),
       Ucd9012ControllerBase::_fwkType()},
      {Ucd9012Controller::_fwkType(), Bytes().str("u").u8(6), Ucd9012Controller::_fwkType()},
      {Ucd9032Controller::_fwkType(), Bytes().str("v").u8(6), Ucd9032Controller::_fwkType()},
      {PsocPowerController::_fwkType(), Bytes().str("p").u8(6), PsocPowerController::_fwkType()},
      {PsocPmbusController::_fwkType(), Bytes().str("q").u8(6), PsocPmbusController::_fwkType()},
  };
  for (auto const& c : cases) {
    Link link;
    link.a.out->nextHeaderIs(header(5, 300));
    link.a.out->transactTokenIs(Kiv::Connection::Out::TransactToken::begin);
    link.a.out->putBytes(c.args.v.data(), static_cast<U32>(c.args.v.size()));
    link.a.out->transactTokenIs(Kiv::Connection::Out::TransactToken::end);
    link.b.in->nextHeader();
    Ptr<Kiv::Entity> const e = c.type->newEntity(link.b.in, 0, 0, nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->fwkType(), c.built);
    EXPECT_EQ(e->parent(), nullptr);
    if (auto* r = dynamic_cast<VoltageRail*>(e.ptr())) {
      EXPECT_EQ(r->name(), Kiv::Name("9")); // the name as read, whatever the id
      EXPECT_EQ(r->id(), 7);
    }
    if (auto* k = dynamic_cast<Ucd9012ControllerBase*>(e.ptr())) {
      EXPECT_EQ(k->deviceId(), SmbusDeviceId(c.args.v.back()));
    }
  }
  // A record cut short: the reader's error, and nothing built.
  Link link;
  link.a.out->nextHeaderIs(header(5, 300));
  link.a.out->transactTokenIs(Kiv::Connection::Out::TransactToken::begin);
  link.a.out->putString("x");
  link.a.out->transactTokenIs(Kiv::Connection::Out::TransactToken::end);
  link.b.in->nextHeader();
  EXPECT_THROW(Ucd9012Controller::_fwkType()->newEntity(link.b.in, 0, 0, nullptr),
               Kiv::AttrLogRecordException);
}

// A controller of kind K streamed from side a with nothing left to send.
template <class K = Ucd9012Controller> struct Announced {
  explicit Announced(Link& link, Kiv::NotifieeConst::Kiv_BitSet bits = 0) : link(link) {
    sa = c->kivNboAttrLogSaIs(bits, 0, link.a.out, nullptr);
    sa->doSerializeOrphan();
    link.flushA();
    logtest::drain(*link.b.in);
  }
  BaseAdapter& adapter() const { return dynamic_cast<BaseAdapter&>(*sa); }
  Ptr<BaseAdapter::FlowOut> flowOut() const { return adapter().flowOut(); }
  EntityId id() const { return sa->entityId(); }

  Link& link;
  Ptr<K> c = Kiv::make<K>(Kiv::Name("c"), SmbusDeviceId(0x20));
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
};

template <class K> class ControllerKindLogTest : public testing::Test {};
using Kinds = testsupport::ControllerKinds;
TYPED_TEST_SUITE(ControllerKindLogTest, Kinds);

TYPED_TEST(ControllerKindLogTest, EachChangeOfEveryKindIsOneRecord) {
  Link link;
  Announced<TypeParam> s(link);
  s.c->isMainControllerIs(true);
  s.c->causeIs(5, Cause(reboot, other, 1));
  s.c->causeDel(5);
  s.c->railIs(2);
  s.c->railDel(2);
  auto const all = records(*link.b.in);
  ASSERT_EQ(all.size(), 5u);
  expectRecord(all[0], header(s.id(), 643, 1), Bytes().u8(1));
  expectRecord(all[1], header(s.id(), 650), Bytes().u32(5).u32(2).u32(0).u32(1).u8(0));
  expectRecord(all[2], header(s.id(), -650), Bytes().u32(5));
  EXPECT_EQ(all[3].h, header(s.id(), 644, 0, 151));
  expectRecord(all[4], header(s.id(), -644), Bytes().u8(2));
}

TEST(ControllerLogTest, AnAnnouncedRailIsNotInsertedAgainByASingleChange) {
  Link link;
  Announced<> s(link);
  auto const rail = s.c->railIs(5);
  s.c->railIs(5); // already there: no notification
  s.adapter().onRail(5);
  auto const all = records(*link.b.in);
  ASSERT_EQ(all.size(), 1u);
  auto const child = rail->kivNboAttrLogSa(link.a.out);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->kivFlag(SA::kAnnounced | SA::kConnected));
  expectRecord(all[0], header(s.id(), 644, 0, 151), Bytes().u8(5).u64(child->entityId()));
  // The adapter's public finder of rail adapters finds none.
  EXPECT_FALSE(s.adapter().railNboAttrLogAdapter(rail.ptr()));
}

TEST(ControllerLogTest, WhileApplyingNothingIsSentOrMarkedAndOnlyTheAppliedInsertBinds) {
  Link link;
  Announced<> s(link);
  s.sa->kivFlagIs(SA::kApplying, true);
  s.c->causeIs(3, Cause());
  EXPECT_FALSE(s.sa->kivFlag(SA::kApplying));
  s.sa->kivFlagIs(SA::kApplying, true);
  // A rail that some other write-update's observer makes is not bound to
  // whatever the input holds.
  auto const rail = s.c->railIs(8);
  EXPECT_FALSE(s.sa->kivFlag(SA::kApplying));
  EXPECT_FALSE(rail->kivNboAttrLogSa(link.a.out));
  EXPECT_FALSE(link.b.in->hasMessage());
  EXPECT_FALSE(s.flowOut() && s.flowOut()->hasDirtyAttributes());
}

TEST(ControllerLogFlowControlTest, ADeferredChangeGoesOutWithItsLatestValue) {
  Link link;
  Announced<> s(link, SA::kFlowControlled);
  logtest::fill(*link.a.out);
  s.c->reloadCauseSortKeyIs(1);
  s.c->reloadCauseSortKeyIs(2);
  s.c->pollingEnabledIs(false);
  s.c->causeIs(6, Cause(overTemp, mon, 3));
  ASSERT_TRUE(s.flowOut());
  EXPECT_TRUE(s.flowOut()->isDirty(Ucd9012ControllerBase::reloadCauseSortKeyId));
  EXPECT_TRUE(s.flowOut()->kivIsCauseDirty().find(6));
  logtest::drain(*link.b.in);
  EXPECT_FALSE(link.b.in->hasMessage());
  link.flushA();
  auto const all = records(*link.b.in);
  ASSERT_EQ(all.size(), 3u);
  expectRecord(all[0], header(s.id(), 649, 4), Bytes().u32(2));
  expectRecord(all[1], header(s.id(), 650), Bytes().u32(6).u32(4).u32(2).u32(3).u8(0));
  expectRecord(all[2], header(s.id(), 654, 1), Bytes().u8(0));
  EXPECT_FALSE(s.flowOut()); // a flow-controlled adapter drops its state once done
}

TEST(ControllerLogFlowControlTest, ALongLocationGoesInPiecesOverSeveralPassesAndArrivesWhole) {
  Link link(4096, 512);
  Announced<> s(link);
  std::string text(6000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>('a' + i % 26);
  s.c->locationIs(Kiv::String8(text));
  EXPECT_FALSE(link.b.in->hasMessage()); // only the pass sends a text
  std::map<std::pair<EntityId, AttributeId>, Kiv::String8::Iterator> texts;
  auto const& held = texts[{s.id(), 646}];
  int passes = 0;
  while (passes < 20 && !(held.received() && held.complete())) {
    link.demuxA()->handleFlowOut();
    ++passes;
    records(*link.b.in, &texts);
  }
  EXPECT_GT(passes, 1);
  EXPECT_TRUE(held.string().view() == text) << held.received() << " of " << held.size();
  EXPECT_FALSE(s.flowOut() && s.flowOut()->hasDirtyAttributes());
}

TEST(ControllerLogFlowControlTest, AReferenceWithoutAnEntityIdYetPausesThePass) {
  Link link;
  Announced<> s(link);
  auto const dev = Kiv::make<I2cDevice>(Kiv::Name("eeprom"));
  s.c->kernelPanicEepromIs(dev); // no exception reaches the setter
  EXPECT_FALSE(link.b.in->hasMessage());
  EXPECT_TRUE(s.flowOut()->isDirty(Ucd9012ControllerBase::kernelPanicEepromId));
  EXPECT_TRUE(s.flowOut()->kivDataBits() & FlowOut::kWriteFailed);
  link.demuxA()->handleFlowOut();
  EXPECT_EQ(s.flowOut()->resumeAttrId(), Ucd9012ControllerBase::kernelPanicEepromId);
  EXPECT_FALSE(link.b.in->hasMessage());

  dev->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr)->doSerializeOrphan();
  logtest::drain(*link.b.in);
  link.flushA();
  auto const all = of(records(*link.b.in), s.id(), [](AttributeId) { return true; });
  ASSERT_EQ(all.size(), 1u);
  expectRecord(all[0], header(s.id(), 647),
               Bytes().u64(dev->entityId(link.a.out, false, true, true)));
  EXPECT_FALSE(s.flowOut() && s.flowOut()->hasDirtyAttributes());
}

TEST(ControllerLogFlowControlTest, ARailInsertTheOutputRefusesIsTriedTwiceThenPauses) {
  Link link(4096, 512);
  Announced<> s(link, SA::kFlowControlled);
  // Full to the last byte an insert would need.
  for (;;) {
    try {
      link.a.out->nextHeaderIs(header(2, 300));
      link.a.out->transactTokenIs(Kiv::Connection::Out::TransactToken::begin);
      link.a.out->transactTokenIs(Kiv::Connection::Out::TransactToken::end);
    } catch (Kiv::AttrLogRecordException const&) {
      break;
    }
  }
  s.sa->kivFlagIs(SA::kFlushing, true); // as in a pass: written whatever the room
  auto const rail = s.c->railIs(6);
  s.sa->kivFlagIs(SA::kFlushing, false);
  ASSERT_TRUE(s.flowOut());
  EXPECT_TRUE(s.flowOut()->kivIsRailDirty().find(6));
  EXPECT_TRUE(s.flowOut()->kivDataBits() & FlowOut::kWriteFailed);

  logtest::drain(*link.b.in);
  link.flushA();
  auto const all = records(*link.b.in);
  ASSERT_FALSE(all.empty());
  expectRecord(all[0], header(s.id(), 644, 0, 151),
               Bytes().u8(6).u64(rail->kivNboAttrLogSa(link.a.out)->entityId()));
}

// The rails' adapters that one dump makes share one allocation, yet each
// lives as long as its own holds: past its owner's adapter, which goes
// first; past a remount, the rail's removal and the link itself.
TEST(ControllerLogTest, RailAdaptersMadeInOneDumpEachLiveAsLongAsTheyAreHeld) {
  Ptr<Kiv::Entity::KivNboAttrLogSa> kept;
  Ptr<VoltageRail> rail;
  {
    Link link;
    Streamed s(link);
    records(*link.b.in);
    Ptr<Kiv::Entity::KivNboAttrLogSa> const first = s.c->rail(1)->kivNboAttrLogSa(link.a.out);
    kept = s.c->rail(2)->kivNboAttrLogSa(link.a.out);
    ASSERT_TRUE(first && kept && first != kept);
    // The owner's adapter goes; a rail's still streams its changes.
    s.c->kivNboAttrLogSaDel(link.a.out);
    s.sa = nullptr;
    s.c->rail(2)->overrideVoutOvLimitIs(Units::Volts(7.5));
    auto const sent = records(*link.b.in);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].h.entityId, kept->entityId());
    EXPECT_EQ(sent[0].h.attributeId, VoltageRail::overrideVoutOvLimitId);
    // One goes off the log, another's rail leaves the controller.
    first->doRemountSelf(nullptr);
    rail = s.c->railDel(3);
    kept->doRemountSelf(nullptr);
  }
  // The link, the controller and the other adapters gone, the one held
  // still stands on its own.
  EXPECT_FALSE(kept->nboAttrLogOut());
  EXPECT_EQ(kept->entityId(), 0u);
  kept = nullptr;
  EXPECT_FALSE(rail->kivNboAttrLogSa(nullptr));
}

} // namespace

// The flow-out states the rails' adapters get in one dump share one
// allocation as well, yet each lives as long as it is held: past its pass,
// its adapter, the controller and the link.
TEST(ControllerLogTest, RailStatesMadeInOneDumpEachLiveAsLongAsTheyAreHeld) {
  Ptr<FlowOut> held;
  {
    Link link;
    auto const c = Kiv::make<Ucd9032Controller>(Kiv::Name("ctl"), SmbusDeviceId(0x34));
    for (U8 id : {1, 2, 3})
      c->railIs(id)->overrideVoutUvLimitIs(Units::Volts(id + 0.25));
    auto const sa = c->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
    sa->doSerializeOrphan();
    // The controller's own pass announces its rails, whose passes have not
    // run yet.
    sa->kivFlowOutRun();
    std::vector<Ptr<FlowOut>> states;
    for (U8 id : {1, 2, 3}) {
      Ptr<Kiv::Entity::KivNboAttrLogSa> const a = c->rail(id)->kivNboAttrLogSa(link.a.out);
      ASSERT_TRUE(a && a->flowOut());
      states.push_back(a->flowOut());
    }
    held = states[1];
    states.clear();
    link.flushA();
    Ptr<Kiv::Entity::KivNboAttrLogSa> const rail = c->rail(2)->kivNboAttrLogSa(link.a.out);
    EXPECT_FALSE(rail->flowOut());
    EXPECT_FALSE(held->adapter());
    // The rail streams on without it.
    c->rail(2)->overrideVoutOvLimitIs(Units::Volts(7.5));
    auto const sent = records(*link.b.in);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().h.entityId, rail->entityId());
    EXPECT_EQ(sent.back().h.attributeId, VoltageRail::overrideVoutOvLimitId);
    c->kivNboAttrLogSaDel(link.a.out);
  }
  EXPECT_FALSE(held->adapter());
  EXPECT_EQ(held->startAttributeId(), 0);
  held = nullptr;
}
