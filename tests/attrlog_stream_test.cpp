// The attribute log's byte streams: record layout, items, malformed input,
// flow control, string pieces, and the in-memory and file-descriptor
// connections.
#include <Hardware/Smbus.h>
#include <Inventory/Devices.h>
#include <Kiv/NboAttrLogConnection.h>
#include <Units/Volts.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::errorOf;
using namespace Kiv;
using NboAttrLog::In;
using NboAttrLog::MsgHeader;
using NboAttrLog::Out;
using Bytes = std::vector<U8>;
// On the wire these two tokens are the bytes 1 and 3, the values wire() puts around a value by
// default.
constexpr auto kBegin = Connection::Out::TransactToken::begin;
constexpr auto kEnd = Connection::Out::TransactToken::end;

// Nothing drains the ring, so a test can look at exactly the bytes the output committed.
Ptr<Out> outOn(Ptr<ByteRing> const& ring, U32 maxMessageSize = 32768) {
  return make<Out>(ring, nullptr, nullptr, "peer", maxMessageSize);
}

// Peeking leaves the bytes in the ring, so a test can call this and go on using the same ring.
Bytes committedBytes(ByteRing const& ring) {
  Bytes b(ring.committed());
  ring.peek(0, b.data(), ring.committed());
  return b;
}

// An input that has `bytes` waiting.
Ptr<In> inputOf(Bytes const& bytes, U32 capacity = 4096) {
  // The bytes must fit in `capacity`. They are staged and then committed, because only committed
  // bytes count as having arrived.
  auto ring = make<ByteRing>(capacity);
  ring->stage(bytes.data(), static_cast<U32>(bytes.size()));
  ring->commit();
  return make<In>(ring, nullptr);
}

// A record as the wire carries it, from its header bytes and value; the
// tokens can be replaced to break it.
Bytes wire(EntityId eid, AttributeId aid, U8 variable, U32 fixed, U32 insert, U8 last,
           Bytes const& value, U8 open = 1, U8 close = 3) {
  // A whole record takes 28 bytes plus its value: 4 of length, 22 of header and 2 tokens. The
  // sizes and ring positions worked out in the tests below rest on this.
  Bytes b;
  auto put = [&b](U64 v, int n) {
    // Most significant byte first: v = 258 with n = 4 gives 0, 0, 1, 2.
    for (int i = n; i-- > 0;)
      b.push_back(static_cast<U8>(v >> (8 * i)));
  };
  // The length does not count its own four bytes. A one-byte value gives 22 + 1 + 1 + 1 = 25, in a
  // record of 29 bytes.
  put(22 + 1 + value.size() + 1, 4);
  put(eid, 8);
  // A negative id travels as its 32-bit two's complement: -649 becomes ff ff fd 77.
  put(static_cast<U32>(aid), 4);
  put(variable, 1);
  put(fixed, 4);
  put(insert, 4);
  put(last, 1);
  b.push_back(open);
  b.insert(b.end(), value.begin(), value.end());
  b.push_back(close);
  return b;
}

// Flag 1 goes with a fixed size of 0: the value's size then follows from the record length alone.
// nextHeader refuses flag 1 together with a fixed size.
MsgHeader variableHeader(EntityId eid, AttributeId aid, U32 insert = 0) {
  return MsgHeader{eid, aid, 1, 0, insert, 0};
}

TEST(NboAttrLogRecord, WireLayoutOfAMemberInsert) {
  auto ring = make<ByteRing>(256);
  auto out = outOn(ring);
  out->nextHeaderIs(variableHeader(0x0102030405060708ull, 258, MsgHeader::kInsertMark));
  out << kBegin << String8("A") << Hardware::SmbusDeviceId(0x12) << EntityId(0x11) << kEnd;
  // The value takes 4 + 1 bytes for the string, 1 for the bus id and 8 for the entity id, 14 in
  // all, so the length is 22 + 1 + 14 + 1 = 38.
  Bytes const expected = {0,    0, 0, 38,                                       // length
                          1,    2, 3, 4,  5, 6,   7,    8, 0,    0, 1, 2,       // entity, attribute
                          1,    0, 0, 0,  0, 0,   0,    0, 0x97, 0,             // flag, sizes, mark
                          1,    0, 0, 0,  1, 'A', 0x12, 0, 0,    0, 0, 0, 0, 0, // token 1, name, id
                          0x11, 3}; // entity id, token 3
  EXPECT_EQ(committedBytes(*ring), expected);
}

// Each kind of record the model writes, read back in order through one
// connection: header fields, then the items.
TEST(NboAttrLogRecord, EveryRecordKindReadsBack) {
  // `write` runs between the two tokens and `read` right after nextHeader(), so neither deals with
  // framing. `read` must take the whole value, as the loop below checks that nothing remains.
  struct Case {
    char const* name;
    MsgHeader header;
    std::function<void(Ptr<Out> const&)> write;
    std::function<void(In&)> read;
  };
  double const minusInf = -std::numeric_limits<double>::infinity();
  Case const cases[] = {
      {"bool attribute",
       {7, 642, 0, 1, 0, 0},
       [](auto& o) { o << true; },
       [](In& in) { EXPECT_TRUE(in.nextbool()); }},
      {"U32 attribute",
       {7, 649, 0, 4, 0, 0},
       [](auto& o) { o << 0xdeadbeefu; },
       [](In& in) { EXPECT_EQ(in.nextU32(), 0xdeadbeefu); }},
      {"voltage", variableHeader(9, 387), [&](auto& o) { o << Units::Volts(minusInf); },
       [&](In& in) { EXPECT_EQ(in.nextdouble(), minusInf); }},
      {"null reference", variableHeader(7, 647), [](auto& o) { o << EntityId(0); },
       [](In& in) { EXPECT_EQ(in.nextEntityId(), 0u); }},
      {"value removal", variableHeader(7, -650), [](auto& o) { o << 5u; },
       [](In& in) { EXPECT_EQ(in.nextU32(), 5u); }},
      {"rail announced", variableHeader(7, 644, MsgHeader::kInsertMark),
       [](auto& o) { o << U8(3) << EntityId(0x1000000000000003ull); },
       [](In& in) {
         EXPECT_EQ(in.nextU8(), 3);
         EXPECT_EQ(in.nextEntityId(), 0x1000000000000003ull);
       }},
      {"member removed", variableHeader(5, -258), [](auto& o) { o << String8("A"); },
       [](In& in) { EXPECT_EQ(in.nextString(), String8("A")); }},
      {"root record", variableHeader(1, 136),
       [](auto& o) {
         // The writer gives a section only its number, never a size, and numbers may be skipped: 2
         // is absent here. The reader still gets each section's size in bytes.
         o->currentPayloadSectionIs(1);
         o << TypeId("Inventory::Ucd9032Controller") << TypeId("Inventory::Ucd9012ControllerBase");
         o->currentPayloadSectionIs(3);
         o << String8("c1") << Hardware::SmbusDeviceId(0x20);
         o->currentPayloadSectionIs(4);
         o << EntityId(42);
       },
       [](In& in) {
         auto s = in.nextPayloadSection();
         EXPECT_EQ(s.number, 1);
         {
           // The anchor makes remaining() count to the end of the section instead of the end of
           // the record. Its scope must close before the next section is read, since that one lies
           // beyond the bound.
           ConnectionInSizeAnchor bound(&in, s.size);
           EXPECT_EQ(in.nextTypeId(), TypeId("Inventory::Ucd9032Controller"));
           EXPECT_EQ(in.nextTypeId(), TypeId("Inventory::Ucd9012ControllerBase"));
           EXPECT_EQ(in.remaining(), 0u);
         }
         s = in.nextPayloadSection();
         EXPECT_EQ(s.number, 3);
         // Four bytes of string length, two characters and one byte of bus id.
         EXPECT_EQ(s.size, 4u + 2 + 1);
         EXPECT_EQ(in.nextString(), String8("c1"));
         EXPECT_EQ(in.nextU8(), 0x20);
         s = in.nextPayloadSection();
         EXPECT_EQ(s.number, 4);
         EXPECT_EQ(s.size, 8u);
         EXPECT_EQ(in.nextEntityId(), 42u);
       }},
  };
  // Every record is written before the first is read, so the default buffer has to hold them all
  // at once.
  auto [a, b] = NboAttrLog::memoryConnection("a", "b");
  for (auto const& c : cases) {
    a.out->nextHeaderIs(c.header);
    a.out << kBegin;
    c.write(a.out);
    a.out << kEnd;
  }
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // No messageDone() is called in this loop. hasMessage() tells of the records after the one
    // just read, and nextHeader() moves on to the next by itself.
    ASSERT_TRUE(b.in->hasMessage());
    EXPECT_EQ(b.in->nextHeader(), c.header);
    c.read(*b.in);
    // The closing token is not counted, so a value read to its end leaves 0.
    EXPECT_EQ(b.in->remaining(), 0u);
  }
  EXPECT_FALSE(b.in->hasMessage());
}

TEST(NboAttrLogItems, EachRoundTripsAtItsWidth) {
  // The explicit length keeps the NUL and the `b`; built from the literal alone, the string would
  // stop after `a`.
  std::string const withNul("a\0b", 3);
  auto [a, b] = NboAttrLog::memoryConnection("a", "b");
  a.out->nextHeaderIs(variableHeader(1, 300));
  // The C++ type of each operand picks its width on the wire, so the casts and the `u` suffix
  // matter. Minus zero is here because it equals 0.0 in a comparison, and only its sign bit shows
  // that the bits survived.
  a.out << kBegin << false << U8(255) << U16(65535) << 0xffffffffu
        << std::numeric_limits<int>::min() << -0.0 << EntityId(~0ull) << String8()
        << String8(withNul) << TypeId("Inventory::Cause") << kEnd;
  In& in = *b.in;
  in.nextHeader();
  // The steps must stand in the order of the writes above, as the stream carries no item types. A
  // string costs 4 bytes of length plus its characters, so the one with the NUL takes 7 and the
  // 16-character type name 20.
  struct Step {
    U32 width;
    std::function<void()> read;
  } const steps[] = {
      {1, [&] { EXPECT_FALSE(in.nextbool()); }},
      {1, [&] { EXPECT_EQ(in.nextU8(), 255); }},
      {2, [&] { EXPECT_EQ(in.nextU16(), 65535); }},
      {4, [&] { EXPECT_EQ(in.nextU32(), 0xffffffffu); }},
      {4, [&] { EXPECT_EQ(in.nextint(), std::numeric_limits<int>::min()); }},
      {8, [&] { EXPECT_TRUE(std::signbit(in.nextdouble())); }},
      {8, [&] { EXPECT_EQ(in.nextEntityId(), ~0ull); }},
      {4, [&] { EXPECT_EQ(in.nextString(), String8()); }},
      {7, [&] { EXPECT_EQ(in.nextString().view(), withNul); }},
      {4 + 16, [&] { EXPECT_EQ(in.nextTypeId().name(), Name("Inventory::Cause")); }},
  };
  for (auto const& s : steps) {
    U32 const before = in.remaining();
    s.read();
    EXPECT_EQ(before - in.remaining(), s.width);
  }
  EXPECT_EQ(in.remaining(), 0u);
}

// A record whose framing is broken is refused by nextHeader, and nothing
// after it is read: its boundaries can no longer be trusted.
TEST(NboAttrLogMalformed, BrokenFramingPutsTheStreamOutOfStep) {
  // This record is complete by its own length, 3, but cannot hold the 22-byte header.
  Bytes shortRecord = {0, 0, 0, 3, 1, 2, 3};
  // Each wire() case breaks a single rule and keeps the rest valid, so that no other check can
  // refuse it first. In the last one the header announces 4 bytes and the value has 1.
  struct {
    char const* name;
    Bytes bytes;
  } const cases[] = {
      {"shorter than a header", shortRecord},
      {"flag 2", wire(1, 642, 2, 0, 0, 0, {})},
      {"fixed size with flag 1", wire(1, 642, 1, 1, 0, 0, {1})},
      {"last field", wire(1, 642, 0, 1, 0, 7, {1})},
      {"token 1", wire(1, 642, 0, 1, 0, 0, {1}, 2, 3)},
      {"token 3", wire(1, 642, 0, 1, 0, 0, {1}, 1, 0)},
      {"fixed size", wire(1, 649, 0, 4, 0, 0, {1})},
  };
  // A sound record follows each broken one. A reader that skipped the bad record and carried on
  // would find this one, and the checks after the refusal would fail.
  Bytes const good = wire(2, 654, 0, 1, 0, 0, {1});
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = c.bytes;
    stream.insert(stream.end(), good.begin(), good.end());
    auto in = inputOf(stream);
    EXPECT_NE(errorOf<AttrLogRecordException>([&] { in->nextHeader(); }), "<none>");
    EXPECT_EQ(in->remaining(), 0u);
    EXPECT_FALSE(in->hasMessage());
    EXPECT_TRUE(in->ended());
    // The refusal is lasting: a second call does not look at the bytes again but reports the state
    // of the stream.
    EXPECT_EQ(errorOf<AttrLogRecordException>([&] { in->nextHeader(); }),
              "attribute log out of step");
  }
}

// Reads that the record cannot satisfy raise the record error and leave the
// read position where it was.
TEST(NboAttrLogMalformed, ItemsBeyondTheRecordAreRefused) {
  // These records are well framed, so nextHeader() accepts them and only the item read fails. The
  // piece cases start with two 4-byte numbers, the text still to come and the length of this
  // piece: 1 and 2 contradict each other, while 9 and 9 agree but only one character is there.
  struct {
    char const* name;
    Bytes value;
    std::function<void(In&)> read;
  } const cases[] = {
      {"past the end", {1, 2, 3}, [](In& in) { in.nextU32(); }},
      {"skip past the end", {1, 2, 3}, [](In& in) { in.skip(4); }},
      {"string length", {0, 0, 0, 9, 'a', 'b'}, [](In& in) { in.nextString(); }},
      {"bool", {2}, [](In& in) { in.nextbool(); }},
      {"piece longer than its rest",
       {0, 0, 0, 1, 0, 0, 0, 2, 'a', 'b'},
       [](In& in) {
         String8::Iterator text;
         in.nextStringPiece(text);
       }},
      {"piece beyond the record",
       {0, 0, 0, 9, 0, 0, 0, 9, 'a'},
       [](In& in) {
         String8::Iterator text;
         in.nextStringPiece(text);
       }},
      {"section", {4, 0, 0, 0, 9, 1}, [](In& in) { in.nextPayloadSection(); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = inputOf(wire(1, 300, 1, 0, 0, 0, c.value));
    in->nextHeader();
    EXPECT_NE(errorOf<AttrLogRecordException>([&] { c.read(*in); }), "<none>");
    // The full value is still unread, even where a length had to be read before the error could
    // show. The failure costs only that read, unlike broken framing.
    EXPECT_EQ(in->remaining(), c.value.size());
  }
}

TEST(NboAttrLogMalformed, OversizedLengthPutsTheStreamOutOfStep) {
  // The length reads 0x00000100 = 256, more than the 64-byte ring can ever hold. It has to be
  // refused at once, since waiting for the rest would never end.
  auto in = inputOf({0, 0, 1, 0, 9, 9, 9, 9}, 64);
  EXPECT_EQ(errorOf<AttrLogRecordException>([&] { in->nextHeader(); }),
            "attribute-log record longer than the input buffer");
  EXPECT_FALSE(in->hasMessage());
  EXPECT_TRUE(in->ended());
  EXPECT_EQ(errorOf<AttrLogRecordException>([&] { in->nextHeader(); }),
            "attribute log out of step");
}

TEST(NboAttrLogMalformed, StreamEndingInsideARecord) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Bytes const record = wire(1, 654, 0, 1, 0, 0, {1});
  // Leaving off the last 2 of 29 bytes drops the value and the closing token. The length still
  // promises 25 bytes and only 23 follow it.
  ASSERT_EQ(write(sv[1], record.data(), record.size() - 2), ssize_t(record.size() - 2));
  // Closing the writing end gives the reader an end of stream after the partial record, not a mere
  // pause.
  close(sv[1]);
  auto e = NboAttrLog::fdConnection(sv[0], sv[0], "gone");
  EXPECT_FALSE(e.in->awaitMessage(2000));
  EXPECT_TRUE(e.in->ended());
  EXPECT_EQ(errorOf<AttrLogRecordException>([&] { e.in->nextHeader(); }),
            "attribute log ended inside a record");
}

TEST(NboAttrLogOut, WritingOutOfOrderIsAnInternalError) {
  auto ring = make<ByteRing>(256);
  auto out = outOn(ring);
  // The first two calls have no header before them, and the third has a flag that is neither 0 nor
  // 1. Each is refused on the writing side, before a byte can reach a peer.
  EXPECT_NE(errorOf<InternalException>([&] { out << 1u; }), "<none>");
  EXPECT_NE(errorOf<InternalException>([&] { out << kEnd; }), "<none>");
  EXPECT_NE(errorOf<InternalException>([&] { out->nextHeaderIs({1, 642, 2, 0, 0, 0}); }), "<none>");
  out->nextHeaderIs(variableHeader(1, 300));
  EXPECT_NE(errorOf<InternalException>([&] { out << 1u; }), "<none>"); // before token 1
  // The opening token is accepted here; it is token 2, sent straight after it, that raises.
  EXPECT_NE(errorOf<InternalException>([&] { out << kBegin << Connection::Out::TransactToken(2); }),
            "<none>");
  EXPECT_EQ(ring->committed(), 0u);
}

// A record is seen whole or not at all: one left unfinished is dropped by
// the next header, and a fixed-size value of another size is refused.
TEST(NboAttrLogOut, OnlyCompleteRecordsLeave) {
  auto [a, b] = NboAttrLog::memoryConnection("a", "b");
  a.out->nextHeaderIs(variableHeader(1, 650));
  a.out << kBegin << 5u; // the writer failed here
  // The header promises 4 bytes and the bool below supplies 1. After the error the output is
  // outside any record, so the next header starts afresh.
  a.out->nextHeaderIs({1, 649, 0, 4, 0, 0});
  // The init-capture gives the lambda its own reference named `a`, because C++17 does not let a
  // lambda capture a structured binding directly.
  EXPECT_NE(errorOf<InternalException>([&a = a] { a.out << kBegin << true << kEnd; }), "<none>");
  EXPECT_FALSE(a.out->inMessage());
  a.out->nextHeaderIs({1, 654, 0, 1, 0, 0});
  a.out << kBegin << true << kEnd;

  // The first record to arrive is the third one begun; neither the unfinished one nor the refused
  // one left a trace.
  EXPECT_EQ(b.in->nextHeader().attributeId, 654);
  EXPECT_TRUE(b.in->nextbool());
  EXPECT_FALSE(b.in->hasMessage());
}

// A record of one value written in one step has the bytes of the same
// record written item by item; it drops one left unfinished as a header
// does, and goes only where the free room takes it in one piece, else
// writes nothing and leaves the record to the item-by-item writer.
TEST(NboAttrLogOut, AOneStepRecordIsTheItemByItemOneWhereItFitsInOnePiece) {
  // In recordOut<F, N>, F is the fixed size put in the header, 0 for a variable one, and N is the
  // number of value bytes. The callback fills those N bytes in place.
  struct Case {
    char const* name;
    std::function<bool(Out&)> oneStep;
    Bytes expected;
  };
  std::vector<Case> const cases = {
      {"bool",
       [](Out& o) {
         return o.recordOut<1, 1>(0x0102030405060708ull, 654, 0, [](U8* p) { *p = 1; });
       },
       wire(0x0102030405060708ull, 654, 0, 1, 0, 0, {1})},
      {"u32, negative id",
       [](Out& o) {
         // The callback's bytes go out as they stand, so it must lay them down in wire order
         // itself.
         return o.recordOut<4, 4>(7, -649, 0, [](U8* p) { std::memcpy(p, "\x01\x02\x03\x04", 4); });
       },
       wire(7, -649, 0, 4, 0, 0, {1, 2, 3, 4})},
      {"variable size, insert mark",
       [](Out& o) {
         return o.recordOut<0, 8>(9, 300, MsgHeader::kInsertMark,
                                  [](U8* p) { std::memset(p, 0xab, 8); });
       },
       wire(9, 300, 1, 0, MsgHeader::kInsertMark, 0, Bytes(8, 0xab))},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto ring = make<ByteRing>(256);
    auto out = outOn(ring);
    out->nextHeaderIs(variableHeader(1, 650));
    out << kBegin << 5u; // left unfinished
    ASSERT_TRUE(c.oneStep(*out));
    EXPECT_FALSE(out->inMessage());
    EXPECT_EQ(committedBytes(*ring), c.expected);
    // The count covers complete records only; the bytes of the one left unfinished are not in it.
    EXPECT_EQ(out->written(), c.expected.size());
  }

  // Free room of 40 bytes, but in two pieces across the ring's end.
  auto ring = make<ByteRing>(64);
  auto out = outOn(ring);
  Bytes const filler(24, 0);
  ring->stage(filler.data(), 24);
  ring->commit();
  ring->consume(24);
  ring->stage(filler.data(), 24);
  ring->commit();
  auto const bool1 = [](Out& o) { return o.recordOut<1, 1>(5, 654, 0, [](U8* p) { *p = 1; }); };
  EXPECT_FALSE(bool1(*out));
  EXPECT_EQ(ring->committed(), 24u);
  EXPECT_EQ(ring->staged(), 0u);
  EXPECT_EQ(out->written(), 0u);
  // The item-by-item writer takes the same record into the same room, as it can go on across the
  // ring's end.
  out->nextHeaderIs({5, 654, 0, 1, 0, 0});
  out << kBegin << true << kEnd;
  ring->consume(24);
  EXPECT_EQ(committedBytes(*ring), wire(5, 654, 0, 1, 0, 0, {1}));
  // No room at all: nothing written, and nothing raised.
  ring->stage(filler.data(), 7);
  ring->commit();
  EXPECT_FALSE(bool1(*out));
  EXPECT_EQ(ring->committed(), 36u);
}

// Each record below is 32 bytes: a 100-byte buffer holds three, and with
// 40-byte messages it stops reporting room after two.
TEST(NboAttrLogFlowControl, FullBufferRefusesWholeThenAccepts) {
  auto [a, b] = NboAttrLog::memoryConnection("a", "b", 100, 40);
  auto write = [&a = a](U32 v) {
    a.out->nextHeaderIs({1, 649, 0, 4, 0, 0});
    a.out << kBegin << v << kEnd;
  };
  // Room is judged against the largest message, 40 bytes, not the next one. Free space goes 100,
  // 68, 36, so the answer turns false after two records although a third of 32 bytes still fits
  // and leaves 4.
  EXPECT_TRUE(a.out->hasSufficientBuffer());
  write(1);
  EXPECT_TRUE(a.out->hasSufficientBuffer());
  write(2);
  EXPECT_FALSE(a.out->hasSufficientBuffer());
  write(3);
  EXPECT_EQ(a.out->freeSpace(), 4u);
  // A refused record leaves the free space untouched, so the writer can try the same record again
  // once the reader has made room.
  EXPECT_EQ(errorOf<AttrLogRecordException>([&] { write(4); }),
            "attribute-log output full: record refused");
  EXPECT_EQ(a.out->freeSpace(), 4u);

  EXPECT_EQ(b.in->nextHeader().attributeId, 649);
  EXPECT_EQ(b.in->nextU32(), 1u);
  // Finishing the record gives its 32 bytes back to the writer: 4 + 32 = 36 free, enough for the
  // retry.
  b.in->messageDone();
  write(4);
  for (U32 v = 2; v <= 4; ++v) {
    b.in->nextHeader();
    EXPECT_EQ(b.in->nextU32(), v);
  }
  b.in->messageDone();
  EXPECT_FALSE(b.in->hasMessage());
  EXPECT_TRUE(a.out->hasSufficientBuffer());
}

// A long text goes as pieces, each record within maxMessageSize(); the
// reader's accumulator completes with the last one.
TEST(NboAttrLogStringPiece, LongTextInPiecesEmptyTextInOne) {
  auto [a, b] = NboAttrLog::memoryConnection("a", "b", 4096, 64);
  std::string longText(150, 'x');
  for (std::size_t i = 0; i < longText.size(); ++i)
    longText[i] = static_cast<char>('a' + i % 26);
  String8 const texts[] = {String8(longText), String8()};
  for (String8 const& text : texts) {
    // Writing the cursor sends as much text as the record may carry and moves the cursor past it.
    // The loop tests at its end because an empty text starts at end() and must still send one
    // record.
    String8::IteratorConst cursor = text.begin();
    do {
      a.out->nextHeaderIs(variableHeader(1, 646));
      a.out << kBegin << cursor << kEnd;
    } while (cursor != text.end());
  }
  for (String8 const& text : texts) {
    String8::Iterator acc;
    int records = 0;
    bool complete = false;
    while (!complete) {
      ASSERT_TRUE(b.in->hasMessage());
      b.in->nextHeader();
      // The 28 bytes are the length, header and tokens around the value, so a record of 64 leaves
      // 36 for the value.
      EXPECT_LE(b.in->remaining() + 28, 64u);
      ConnectionInSizeAnchor bound(b.in.ptr(), b.in->remaining());
      complete = b.in->nextStringPiece(acc);
      ++records;
    }
    EXPECT_EQ(acc.string(), text);
    // Of the 36 bytes, 8 go to the two numbers before the text, leaving 28 characters: 150 = 5 *
    // 28 + 10, hence six records.
    EXPECT_EQ(records, text.empty() ? 1 : 6);
  }
  EXPECT_FALSE(b.in->hasMessage());
}

// A text begun anew by its sender replaces the one held half-received.
TEST(NboAttrLogStringPiece, NewTextRestartsTheAccumulator) {
  String8::Iterator acc;
  // The arguments are the offset of the piece, the length of the whole text and the characters.
  acc.pieceIs(0, 10, "abcd");
  EXPECT_FALSE(acc.complete());
  acc.pieceIs(4, 10, "ef");
  EXPECT_EQ(acc.received(), 6u);
  // Offset 0 starts over, and the new total of 3 replaces 10. The six characters held are dropped,
  // so this single piece completes the text.
  acc.pieceIs(0, 3, "xyz");
  EXPECT_TRUE(acc.complete());
  EXPECT_EQ(acc.string(), String8("xyz"));
}

// The receiver of an insert record reads the entity id, puts the position
// back and writes its own id over it; here the id straddles the end of the
// ring.
TEST(NboAttrLogIn, EntityIdOverwrittenInPlaceAcrossTheRingEnd) {
  auto [a, b] = NboAttrLog::memoryConnection("a", "b", 64);
  a.out->nextHeaderIs(variableHeader(1, 650));
  a.out << kBegin << 9u << kEnd; // 32 bytes: the next record starts at 32
  b.in->nextHeader();
  // The second record takes 28 + 9 = 37 bytes and only 32 of the 64 are free until this one is
  // released.
  b.in->messageDone();
  a.out->nextHeaderIs(variableHeader(1, 644, MsgHeader::kInsertMark));
  a.out << kBegin << U8(7) << EntityId(0x0102030405060708ull) << kEnd;

  b.in->nextHeader();
  EXPECT_EQ(b.in->nextU8(), 7);
  // The record starts at 32, its value at 32 + 27 = 59, and the one-byte number comes before the
  // id.
  U32 const at = b.in->position(); // 32 + 28 = 60: four bytes before the end
  EXPECT_EQ(b.in->nextEntityId(), 0x0102030405060708ull);
  // Overwriting does not move the read position, which is why nothing remains afterwards and the
  // position has to be put back to read the new id.
  b.in->entityIdAtIs(at, 0xa1a2a3a4a5a6a7a8ull);
  EXPECT_EQ(b.in->remaining(), 0u);
  b.in->positionIs(at);
  EXPECT_EQ(b.in->nextEntityId(), 0xa1a2a3a4a5a6a7a8ull);
  // One byte further on, the eight bytes would run past the value onto the closing token.
  EXPECT_NE(errorOf<AttrLogRecordException>([&b = b, at] { b.in->entityIdAtIs(at + 1, 1); }),
            "<none>");
}

TEST(NboAttrLogIn, SizeAnchorBoundsAndRestores) {
  auto in = inputOf(wire(1, 300, 1, 0, 0, 0, {0, 0, 0, 1, 0, 0, 0, 2}));
  in->nextHeader();
  {
    ConnectionInSizeAnchor bound(in.ptr(), 4);
    EXPECT_EQ(in->nextU32(), 1u);
    EXPECT_NE(errorOf<AttrLogRecordException>([&] { in->nextU8(); }), "<none>");
    // An inner anchor can only narrow the bound: asking for 100 bytes inside a spent bound of 4
    // still leaves 0.
    ConnectionInSizeAnchor wider(in.ptr(), 100); // never widens
    EXPECT_EQ(in->remaining(), 0u);
  }
  // With both anchors gone the record's own end is the bound again, and the refused read above has
  // not used up any of the second number.
  EXPECT_EQ(in->nextU32(), 2u);
}

TEST(NboAttrLogIn, EntityReferences) {
  auto device = make<Inventory::I2cDevice>("eeprom");
  auto gpo = make<Inventory::Gpo>("wp");
  // Four ids in a row: 0, 5, 6 and 7. Only 5 and 6 are entered in the table below, and 0 stands
  // for no entity.
  auto in = inputOf(wire(1, 647, 1, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5,
                                              0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 7}));
  in->entityIs(5, device);
  in->entityIs(6, gpo);
  in->nextHeader();
  // Id 0 reads as a null pointer and is no error, unlike an id missing from the table.
  EXPECT_EQ(in->nextEntity<Inventory::I2cDevice>(), nullptr);
  EXPECT_EQ(in->nextEntity<Inventory::I2cDevice>().ptr(), device.ptr());
  try {
    in->nextEntity<Inventory::I2cDevice>();
    ADD_FAILURE() << "a Gpo read as an I2cDevice";
  } catch (AttrLogEntityException const& e) {
    EXPECT_STREQ(e.what(), "Entity is the wrong type");
    EXPECT_EQ(e.fwkExceptionId(), ExceptionIds::attrLogEntity);
  }
  // This call reads id 7, not 6 again: an entity error, unlike a record error, leaves the position
  // behind the offending id. Were 6 read once more, it would be found and have the right type.
  EXPECT_EQ(errorOf<AttrLogEntityException>([&] { in->nextEntity<Inventory::Gpo>(); }),
            "Entity is unknown");
  in->entityDel(5);
  EXPECT_EQ(in->entity(5), nullptr);
  // The table held a reference of its own; after the removal only the local variable keeps the
  // device.
  EXPECT_EQ(device->references(), 1u);
}

TEST(NboAttrLogConnection, MemoryPairIsDuplex) {
  auto [a, b] = NboAttrLog::memoryConnection("a", "b");
  EXPECT_EQ(a.out->reverseLog(), a.in);
  EXPECT_EQ(a.out->peerName(), String8("b"));
  EXPECT_EQ(b.out->peerName(), String8("a"));
  a.out->nextHeaderIs({1, 654, 0, 1, 0, 0});
  a.out << kBegin << true << kEnd;
  b.out->nextHeaderIs({1, 654, 0, 1, 0, 0});
  b.out << kBegin << false << kEnd;
  EXPECT_TRUE(a.out->flush());
  b.in->nextHeader();
  EXPECT_TRUE(b.in->nextbool());
  a.in->nextHeader();
  EXPECT_FALSE(a.in->nextbool());
  // An output whose connection input is not an attribute-log input has no
  // reverse log.
  auto plain = make<ByteConnection::In>(make<ByteRing>(16), nullptr);
  EXPECT_EQ(make<Out>(make<ByteRing>(64), nullptr, plain, "p")->reverseLog(), nullptr);
}

TEST(NboAttrLogConnection, PipeWithoutReaderNeitherKillsNorBlocks) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  // The first descriptor is -1 because this connection has no input side. Writing to a pipe
  // without a reader normally raises SIGPIPE, which would end the test process.
  auto e = NboAttrLog::fdConnection(-1, p[1], "gone");
  e.out->nextHeaderIs({1, 654, 0, 1, 0, 0});
  e.out << kBegin << true << kEnd;
  // The failed send is raised once, by the next call that may raise.
  EXPECT_EQ(errorOf<AttrLogSendException>([&] { e.out->flush(100); }),
            "attribute-log send failed: EPIPE (Broken pipe)");
  // The error has already been reported, so later calls only return false and the state shows in
  // peerClosed() and ended().
  EXPECT_FALSE(e.out->flush(100));
  EXPECT_TRUE(e.out->peerClosed());
  EXPECT_TRUE(e.out->ended());
}

// Records a child process writes over a socket reach the parent whole and
// in order, through a buffer much smaller than the stream, and a
// write-update goes back the other way.
TEST(NboAttrLogConnection, AcrossProcessesOverASocket) {
  constexpr U32 kRecords = 300;
  constexpr int kWaitMs = 10000;
  // Both processes work out the same text from the record number, so the parent can check it
  // without sharing data. Lengths stay below 900, so a record has at most 28 + 4 + 4 + 899 = 935
  // bytes, within the 1024 allowed.
  auto textOf = [](U32 i) { return String8(std::string(i * 37 % 900, char('a' + i % 26))); };
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t const child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each process closes the end it does not use; otherwise its own copy would keep the socket
    // open and hide the peer's exit.
    close(sv[0]);
    // A small socket buffer, so that the writer really runs out of room.
    int const small = 4096;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // Each step that can fail has its own number, so the exit status tells the parent where the
    // writer stopped.
    int status = 0;
    U32 waits = 0;
    {
      auto e = NboAttrLog::fdConnection(sv[1], sv[1], "parent", 4096, 1024);
      for (U32 i = 0; i < kRecords && !status; ++i) {
        // Without this check the writer would outrun the 4096-byte buffer and a record would be
        // refused. The count goes back to the parent as proof that the buffer did fill.
        if (!e.out->hasSufficientBuffer()) {
          ++waits;
          if (!e.out->flush(kWaitMs)) status = 2;
        }
        e.out->nextHeaderIs(variableHeader(i + 1, 646));
        e.out << kBegin << i << textOf(i) << kEnd;
      }
      if (!status && !e.out->flush(kWaitMs)) status = 3;
      if (!status && !e.in->awaitMessage(kWaitMs)) status = 4;
      if (!status) {
        MsgHeader const h = e.in->nextHeader();
        bool const v = e.in->nextbool();
        // The reply carries the same entity and attribute with the bool negated, so the parent can
        // tell it from an echo of its own record.
        e.out->nextHeaderIs(variableHeader(h.entityId, h.attributeId));
        e.out << kBegin << !v << waits << kEnd;
        if (!e.out->flush(kWaitMs)) status = 5;
      }
    }
    // The child must not return into the test runner, which would run the remaining tests twice.
    // _exit() runs no destructors, so the block above has to end first for the connection to be
    // destroyed.
    _exit(status);
  }
  close(sv[1]);
  // In a function of its own, so that the child is reaped however it ends.
  [&] {
    auto e = NboAttrLog::fdConnection(sv[0], sv[0], "child", 4096, 1024);
    // Late to read: the writer fills its buffers and must wait for room.
    usleep(200000);
    for (U32 i = 0; i < kRecords; ++i) {
      // The assertion returns from the lambda only, so the wait for the child below still takes
      // place.
      ASSERT_TRUE(e.in->awaitMessage(kWaitMs)) << "record " << i;
      EXPECT_EQ(e.in->nextHeader(), variableHeader(i + 1, 646));
      EXPECT_EQ(e.in->nextU32(), i);
      EXPECT_EQ(e.in->nextString(), textOf(i));
      EXPECT_EQ(e.in->remaining(), 0u);
    }
    e.out->nextHeaderIs({9, 654, 0, 1, 0, 0});
    e.out << kBegin << false << kEnd;
    EXPECT_TRUE(e.out->flush(kWaitMs));
    ASSERT_TRUE(e.in->awaitMessage(kWaitMs));
    EXPECT_EQ(e.in->nextHeader(), variableHeader(9, 654));
    EXPECT_TRUE(e.in->nextbool());
    EXPECT_GT(e.in->nextU32(), 0u) << "the writer never ran out of room";
  }();
  int status = -1;
  // waitpid() with WNOHANG returns 0 while the child runs, so this polls every 10 ms for about 10
  // seconds. If time runs out, status is still -1, which does not count as a normal exit.
  for (int i = 0; i < kWaitMs / 10 && waitpid(child, &status, WNOHANG) == 0; ++i)
    usleep(10000);
  if (!WIFEXITED(status)) {
    // The second wait may block, since a killed child is sure to end, and it leaves no zombie
    // behind.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the writer did not finish";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
