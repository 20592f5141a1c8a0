// The attribute-log encoding of the reload-cause value types: the items
// each is written as, the round trip, and what a bad number does.
#include <Inventory/CauseLog.h>
#include <Kiv/NboAttrLogConnection.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace Inventory;
using Kiv::U32;
using Kiv::NboAttrLog::In;
using Kiv::NboAttrLog::MsgHeader;
constexpr auto kBegin = Kiv::Connection::Out::TransactToken::begin;
constexpr auto kEnd = Kiv::Connection::Out::TransactToken::end;

// A connection holding one value-collection record (key 5, then what
// `write` puts), with the reader positioned at the value.
struct Record {
  std::pair<Kiv::NboAttrLog::Endpoint, Kiv::NboAttrLog::Endpoint> link =
      Kiv::NboAttrLog::memoryConnection("a", "b");
  // `out` and `in` refer into `link`, so `link` has to be declared first: members are built in
  // declaration order. A copied Record would go on using the original's connection.
  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out = link.first.out;
  In& in = *link.second.in;

  // The key and the value go out between the begin and end tokens. Reading the header and the key
  // back here leaves remaining() counting the value's bytes alone, which the size checks in the
  // tests rely on.
  template <class F> explicit Record(F write) {
    out->nextHeaderIs(MsgHeader{3, 650, 1, 0, 0, 0});
    out << kBegin << 5u;
    write(out);
    out << kEnd;
    in.nextHeader();
    EXPECT_EQ(in.nextU32(), 5u);
  }
};

template <class T> T readBack(T const& v) {
  Record r([&](auto& out) { out << v; });
  // StreamBogon selects the constructor that reads from the log. The count checked afterwards
  // catches a reader that takes fewer bytes than the writer put, even when the value compares
  // equal.
  T const back(&r.in, Kiv::StreamBogon());
  EXPECT_EQ(r.in.remaining(), 0u);
  return back;
}

// A RangeException becomes its text; an exception of another kind leaves the function and fails
// the calling test. The text returned at the end makes a missing error show up as a mismatch.
template <class F> std::string rangeErrorOf(F f) {
  try {
    f();
  } catch (Kiv::RangeException const& e) {
    return e.what();
  }
  return "<no range error>";
}

TEST(CauseLog, ExternalVoltageRailIsTwoBytes) {
  Record r([](auto& out) { out << ExternalVoltageRail(3, 9); });
  EXPECT_EQ(r.in.remaining(), 2u);
  EXPECT_EQ(r.in.nextU8(), 3);
  EXPECT_EQ(r.in.nextU8(), 9);
}

TEST(CauseLog, CauseIsThreeNumbersAndABool) {
  Cause c(systemWatchdog, mon, 7);
  c.isRemoteIs(true);
  Record r([&](auto& out) { out << c; });
  // Three 4-byte numbers and one byte for the bool: 3 * 4 + 1 = 13.
  EXPECT_EQ(r.in.remaining(), 13u);
  EXPECT_EQ(r.in.nextU32(), 19u);
  EXPECT_EQ(r.in.nextU32(), 2u);
  EXPECT_EQ(r.in.nextU32(), 7u);
  EXPECT_TRUE(r.in.nextbool());
}

TEST(CauseLog, PageFaultCauseIsThreeNumbersPsocCauseKeepsItsBitNumber) {
  // Both numbers need all 32 bits, so a narrower field would lose part of them.
  Record pf([](auto& out) { out << PageFaultCause(cpu, 0x80000001u, 0xffffffffu); });
  EXPECT_EQ(pf.in.remaining(), 12u);
  EXPECT_EQ(pf.in.nextU32(), 15u);
  EXPECT_EQ(pf.in.nextU32(), 0x80000001u);
  EXPECT_EQ(pf.in.nextU32(), 0xffffffffu);

  Record psoc([](auto& out) { out << PsocCause(plxError, 65535, true); });
  EXPECT_EQ(psoc.in.remaining(), 4u + 2 + 1);
  EXPECT_EQ(psoc.in.nextU32(), 11u);
  EXPECT_EQ(psoc.in.nextU16(), 65535);
  EXPECT_TRUE(psoc.in.nextbool());
}

TEST(CauseLog, EveryTypeRoundTrips) {
  Cause remote(upperZelSeuError, gpio, 0xffffffffu);
  remote.isRemoteIs(true);
  for (Cause const& v : {Cause(), Cause(systemWatchdog, mon, 7), remote})
    EXPECT_EQ(readBack(v), v);
  for (PsocCause const& v :
       {PsocCause(), PsocCause(systemWatchdog, 65535, true), PsocCause(zelSeuError, 0x8001, false)})
    EXPECT_EQ(readBack(v), v);
  for (PageFaultCause const& v :
       {PageFaultCause(), PageFaultCause(systemPowerLoss, 1, 0xffffffffu)})
    EXPECT_EQ(readBack(v), v);
  for (ExternalVoltageRail const& v : {ExternalVoltageRail(), ExternalVoltageRail(255, 128)})
    EXPECT_EQ(readBack(v), v);
}

// Each value stored whole, as an entry record written in one step carries
// it, has the bytes its items make.
TEST(CauseLog, EveryTypeStoredWholeIsItsItems) {
  // Drains the streamed bytes one at a time and compares them with what Codec::store puts into a
  // buffer of kValueSize bytes. Vector equality covers the length, so a wrong kValueSize fails
  // here just as a wrong byte does.
  auto const same = [](auto const& v) {
    using Codec = Kiv::NboAttrLog::Codec<std::remove_cvref_t<decltype(v)>>;
    Record r([&](auto& out) { out << v; });
    std::vector<Kiv::U8> items;
    while (r.in.remaining())
      items.push_back(r.in.nextU8());
    std::vector<Kiv::U8> stored(Codec::kValueSize);
    Codec::store(stored.data(), v);
    EXPECT_EQ(stored, items);
  };
  // The four bytes of the id all differ, so the two ways of writing cannot disagree on byte order
  // unnoticed.
  Cause remote(upperZelSeuError, gpio, 0x01020304u);
  remote.isRemoteIs(true);
  same(remote);
  same(Cause(systemWatchdog, mon, 7));
  same(PsocCause(systemWatchdog, 0x8001, true));
  same(PsocCause(zelSeuError, 2, false));
  same(PageFaultCause(systemPowerLoss, 0x0a0b0c0du, 0xff00ff01u));
  same(ExternalVoltageRail(255, 9));
}

// A number out of range stops the read at its field: what follows stays
// unread for the record's reader to deal with.
TEST(CauseLog, EnumerationOutOfRangeStopsAtItsField) {
  struct {
    char const* name;
    std::function<void(Kiv::Ptr<Kiv::NboAttrLog::Out> const&)> write;
    std::function<void(In*)> read;
    char const* error;
    // Bytes left after the failing 4-byte number. The first case writes 4 + 2 + 1 = 7 and leaves
    // 3; the second writes 13 and fails at its second number, leaving 5; the third writes 12 and
    // leaves 8.
    U32 unread;
  } const cases[] = {
      {"PsocCause key 20", [](auto& out) { out << 20 << Kiv::U16(1) << true; },
       [](In* in) { PsocCause(in, Kiv::StreamBogon()); }, "ReloadCauses", 3},
      {"Cause type 3", [](auto& out) { out << 19 << 3 << 7u << true; },
       [](In* in) { Cause(in, Kiv::StreamBogon()); }, "CauseType", 5},
      {"key read as unsigned", [](auto& out) { out << -1 << 0u << 0u; },
       [](In* in) { PageFaultCause(in, Kiv::StreamBogon()); }, "ReloadCauses", 8},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Record r(c.write);
    EXPECT_EQ(rangeErrorOf([&] { c.read(&r.in); }), c.error);
    EXPECT_EQ(r.in.remaining(), c.unread);
  }
}

TEST(CauseLog, ShortRecordIsARecordError) {
  // Key and type are in range, so the reader gets through all 12 bytes and fails for want of the
  // bool's byte: a record error, not a range error.
  Record r([](auto& out) { out << 19 << 2 << 7u; });
  EXPECT_THROW(Cause(&r.in, Kiv::StreamBogon()), Kiv::AttrLogRecordException);
}

} // namespace
