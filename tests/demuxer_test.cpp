// What a demultiplexer keeps of its adapters: each under its id, naming its
// entity to the input; the flow-out states only while something waits, the
// passes over those adapters alone, resuming where the output filled.
#include "Describe.h"
#include "LogLink.h"

#include <Inventory/Devices.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::EntityId;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U8;
using logtest::describe;
using logtest::Link;

// A directory of `members` controllers with three rails each, streamed on
// side a and copied on side b.
struct Shelf {
  explicit Shelf(int members, U32 capacity = Kiv::Connection::Out::kDefaultCapacity,
                 U32 maxMessage = Kiv::Connection::Out::kDefaultMaxMessageSize)
      : link(capacity, maxMessage) {
    for (int i = 0; i < members; ++i) {
      auto const c = dir->powerControllerIs(Kiv::Name("c" + std::to_string(i)), SmbusDeviceId(1));
      for (U8 r = 1; r <= 3; ++r)
        c->railIs(r);
    }
    sa = dir->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
    sa->doSerializeOrphan();
    link.settle();
  }
  Ucd9012Controller& member(int i) const {
    return *dir->powerController(Kiv::Name("c" + std::to_string(i)));
  }
  Ucd9012ControllerDir* copy() const {
    auto const a = link.demuxB()->reactor(sa->entityId());
    return a ? dynamic_cast<Ucd9012ControllerDir*>(a->kivNotifierEntity()) : nullptr;
  }
  // The adapters on `out` of `d`, its members and their rails that hold a
  // flow-out state.
  static std::vector<std::string> withState(Ucd9012ControllerDir& d,
                                            Ptr<Kiv::NboAttrLog::Out> const& out) {
    std::vector<std::string> held;
    auto const check = [&](Kiv::Entity& e) {
      auto const a = e.kivNboAttrLogSa(out);
      if (a && a->Kiv::StreamAdapter::flowOut()) held.push_back(std::string(e.fullName().view()));
    };
    check(d);
    for (auto it = d.powerControllerIter(); it; it.advance()) {
      check(*it.member());
      for (auto r = it.member()->railIter(); r; r.advance())
        check(*r.member());
    }
    return held;
  }

  Link link;
  Ptr<Ucd9012ControllerDir> dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
};

TEST(FlowOutWalkTest, OnlyAnAdapterWithSomethingToSendHoldsAFlowState) {
  Shelf s(4);
  ASSERT_TRUE(s.copy());
  // After the dump no adapter on either side keeps a state.
  EXPECT_TRUE(Shelf::withState(*s.dir, s.link.a.out).empty());
  EXPECT_TRUE(Shelf::withState(*s.copy(), s.link.b.out).empty());
  EXPECT_FALSE(s.link.demuxA()->flowOutPending());

  // A change that waits for room gives its own adapter a state, and only it.
  logtest::fill(*s.link.a.out);
  s.member(2).rail(3)->overrideVoutUvLimitIs(Units::Volts(1.5));
  EXPECT_EQ(Shelf::withState(*s.dir, s.link.a.out),
            std::vector<std::string>{std::string(s.member(2).rail(3)->fullName().view())});
  EXPECT_TRUE(s.link.demuxA()->flowOutPending());

  // The pass that sends it leaves none.
  logtest::drain(*s.link.b.in);
  s.link.demuxA()->handleFlowOut();
  EXPECT_TRUE(Shelf::withState(*s.dir, s.link.a.out).empty());
  EXPECT_FALSE(s.link.demuxA()->flowOutPending());
  s.link.settle();
  EXPECT_EQ(describe(*s.copy()), describe(*s.dir));

  // A fresh state counts every collection as sent whole, as the dump left
  // them: a member added later goes as one insert, not as a new dump.
  logtest::fill(*s.link.a.out);
  s.member(1).railIs(9);
  logtest::drain(*s.link.b.in);
  s.link.demuxA()->handleFlowOut();
  int inserts = 0, markers = 0;
  EntityId const owner = s.member(1).kivNboAttrLogSa(s.link.a.out)->entityId();
  for (auto& in = *s.link.b.in; in.hasMessage();) {
    auto const h = in.nextHeader();
    if (h.entityId != owner) continue;
    inserts += h.attributeId == Ucd9012ControllerBase::railId;
    markers += h.attributeId == Kiv::StreamAdapter::kTransactionAttrId;
  }
  EXPECT_EQ(inserts, 1);
  EXPECT_EQ(markers, 0);
}

TEST(FlowOutWalkTest, APassResumesAtTheAdapterThatFilledTheOutput) {
  Shelf s(3, 4096, 512);
  // Three texts that only the passes send, each longer than a pass can take.
  for (int i = 0; i < 3; ++i)
    s.member(i).locationIs(Kiv::String8(std::string(3000, char('a' + i))));
  std::vector<EntityId> order; // whose pieces came, in order, one entry per run
  for (int pass = 0; pass < 100 && s.link.demuxA()->flowOutPending(); ++pass) {
    // Pending with room to spare: the pass sends something.
    ASSERT_TRUE(s.link.a.out->hasSufficientBuffer());
    U32 const room = s.link.a.out->freeSpace();
    s.link.demuxA()->handleFlowOut();
    ASSERT_LT(s.link.a.out->freeSpace(), room) << "pass " << pass;
    for (auto& in = *s.link.b.in; in.hasMessage();) {
      auto const h = in.nextHeader();
      if (h.attributeId != Ucd9012ControllerBase::locationId) continue;
      if (order.empty() || order.back() != h.entityId) order.push_back(h.entityId);
    }
  }
  EXPECT_FALSE(s.link.demuxA()->flowOutPending());
  // Each text went whole before the next began: every pass started at the
  // adapter that had filled the output in the one before.
  EXPECT_EQ(order.size(), 3u);
}

TEST(FlowOutWalkTest, AnAdapterThatGoesWhileItsChangeWaitsIsPassedOver) {
  Shelf s(2);
  logtest::fill(*s.link.a.out);
  auto const rail = s.member(0).rail(2);
  rail->overrideVoutOvLimitIs(Units::Volts(2.5)); // waits in the rail's state
  s.member(1).pollingEnabledIs(false);            // waits in the controller's
  ASSERT_TRUE(rail->kivNboAttrLogSa(s.link.a.out)->Kiv::StreamAdapter::flowOut());
  rail->kivNboAttrLogSaDel(s.link.a.out);
  EXPECT_FALSE(rail->kivNboAttrLogSa(s.link.a.out));
  logtest::drain(*s.link.b.in);
  s.link.demuxA()->handleFlowOut();
  EXPECT_FALSE(s.link.demuxA()->flowOutPending());
  s.link.settle();
  EXPECT_FALSE(s.copy()->powerController(Kiv::Name("c1"))->pollingEnabled());
}

// Every adapter of a dump large enough to grow the table many times is
// found under its id on both sides, and names its entity to its input.
TEST(DemuxerTableTest, EveryAdapterIsFoundUnderItsIdAndNamesItsEntity) {
  Shelf s(300);
  ASSERT_TRUE(s.copy());
  EXPECT_EQ(s.link.demuxA()->reactors(), 1u + 300 * 4);
  EXPECT_EQ(s.link.demuxB()->reactors(), 1u + 300 * 4);
  for (int i = 0; i < 300; i += 7) {
    auto const a = s.member(i).rail(2)->kivNboAttrLogSa(s.link.a.out);
    ASSERT_TRUE(a);
    EXPECT_EQ(s.link.demuxA()->reactor(a->entityId()), a);
    EXPECT_EQ(s.link.a.in->entity(a->entityId()), s.member(i).rail(2).ptr());
    auto const copy = s.copy()->powerController(Kiv::Name("c" + std::to_string(i)))->rail(2);
    auto const b = copy->kivNboAttrLogSa(s.link.b.out);
    ASSERT_TRUE(b);
    EXPECT_EQ(s.link.demuxB()->reactor(b->entityId()), b);
    EXPECT_EQ(s.link.b.in->entity(b->entityId()), copy.ptr());
  }
}

// An adapter kept by a second demultiplexer too, or under a second id,
// stays in each until that one lets it go; an entity entered for an id
// names it in place of the adapter's until it is removed.
TEST(DemuxerTableTest, AnAdapterKeptTwiceAndAnEnteredEntity) {
  Shelf s(2);
  auto const member = s.copy()->powerController(Kiv::Name("c1"));
  auto const b = member->kivNboAttrLogSa(s.link.b.out);
  ASSERT_TRUE(b);
  EntityId const id = b->entityId();
  EntityId const alias = id ^ (EntityId{1} << 40); // no adapter's
  Link other;
  other.demuxB()->reactorIs(id, b);
  s.link.demuxB()->reactorIs(alias, b);
  EXPECT_EQ(other.demuxB()->reactor(id), b);
  EXPECT_EQ(other.b.in->entity(id), member.ptr());
  EXPECT_EQ(s.link.demuxB()->reactor(alias), b);
  EXPECT_EQ(other.demuxB()->reactorDel(id), b);
  EXPECT_FALSE(other.demuxB()->reactor(id));
  EXPECT_FALSE(other.b.in->entity(id));
  EXPECT_EQ(s.link.demuxB()->reactor(id), b);
  EXPECT_EQ(s.link.demuxB()->reactorDel(alias), b);
  EXPECT_EQ(s.link.demuxB()->reactor(id), b);

  auto const stranger = s.copy()->powerController(Kiv::Name("c0"));
  s.link.b.in->entityIs(id, stranger);
  EXPECT_EQ(s.link.b.in->entity(id), stranger.ptr());
  s.link.b.in->entityDel(id);
  EXPECT_EQ(s.link.b.in->entity(id), member.ptr());
  // Kept again under its id, the adapter names its entity in place of one
  // entered before.
  s.link.b.in->entityIs(id, stranger);
  s.link.demuxB()->reactorDel(id);
  s.link.demuxB()->reactorIs(id, b);
  EXPECT_EQ(s.link.b.in->entity(id), member.ptr());
  // Remounted off the log, it leaves its table, and its entity is unknown there.
  b->doRemountSelf(nullptr);
  EXPECT_FALSE(s.link.demuxB()->reactor(id));
  EXPECT_FALSE(s.link.b.in->entity(id));
}

// The client is told of each entity a root record builds, as soon as the
// records that follow it can apply to it, and of no other.
TEST(RootEntityHookTest, EachEntityBuiltFromARootRecordIsHandedToTheClient) {
  Link link;
  std::vector<Ptr<Kiv::Entity>> built;
  bool raise = false;
  link.demuxB()->rootEntityHookIs([&](Ptr<Kiv::Entity> const& e) {
    // Its adapter serves it already.
    EXPECT_TRUE(e->kivNboAttrLogSa(link.b.out));
    built.push_back(e);
    if (raise) throw std::runtime_error("the client's own");
  });
  auto const dev = Kiv::make<I2cDevice>(Kiv::Name("eeprom"));
  auto const dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  dir->powerControllerIs("p1", SmbusDeviceId(1))->railIs(4);
  dev->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr)->doSerializeOrphan();
  auto const sa = dir->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
  sa->doSerializeOrphan();
  link.settle();
  ASSERT_EQ(built.size(), 2u); // not the members: their owner's inserts build them
  EXPECT_EQ(built[0]->name(), Kiv::Name("eeprom"));
  auto* const copy = dynamic_cast<Ucd9012ControllerDir*>(built[1].ptr());
  ASSERT_TRUE(copy);
  EXPECT_EQ(link.demuxB()->reactor(sa->entityId())->kivNotifierEntity(), copy);
  EXPECT_EQ(describe(*copy), describe(*dir));

  // Announced again on the same connection: known already, built once.
  sa->doSerializeOrphan();
  link.settle();
  EXPECT_EQ(built.size(), 2u);

  // What the hook raises leaves handleInput; the entity stays built and
  // what follows its root record is read by the next call.
  raise = true;
  auto const other = ucd9012ControllerDirFactory(Kiv::Name("spare"));
  other->psocPowerControllerIs("s1", SmbusDeviceId(3));
  auto const otherSa = other->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr);
  otherSa->doSerializeOrphan();
  EXPECT_THROW(link.demuxB()->handleInput(), std::runtime_error);
  raise = false;
  link.settle();
  ASSERT_EQ(built.size(), 3u);
  EXPECT_EQ(describe(*dynamic_cast<Ucd9012ControllerDir*>(built[2].ptr())), describe(*other));

  link.demuxB()->rootEntityHookIs(nullptr);
  ucd9012ControllerDirFactory(Kiv::Name("untold"))
      ->kivNboAttrLogSaIs(0, 0, link.a.out, nullptr)
      ->doSerializeOrphan();
  link.settle();
  EXPECT_EQ(built.size(), 3u);
}

} // namespace
