// The attribute log's byte stream end to end: string pieces that say where
// they belong, texts holding NUL bytes, records whose room goes back once
// they are handled, and a demultiplexer letting go of many adapters.
#include <Kiv/Demuxer.h>
#include <Kiv/NboAttrLogConnection.h>
#include <Kiv/StreamAdapter.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <functional>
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
constexpr auto kBegin = Connection::Out::TransactToken::begin;
constexpr auto kEnd = Connection::Out::TransactToken::end;

MsgHeader variableHeader(EntityId eid, AttributeId aid) { return MsgHeader{eid, aid, 1, 0, 0, 0}; }

// Two sides joined in memory (no structured binding: lambdas capture these).
struct Sides {
  NboAttrLog::Endpoint a, b;
};
Sides joined(U32 capacity = Connection::Out::kDefaultCapacity,
             U32 maxMessage = Connection::Out::kDefaultMaxMessageSize) {
  auto sides = NboAttrLog::memoryConnection("a", "b", capacity, maxMessage);
  return {sides.first, sides.second};
}

// Messages of 42 bytes carry pieces of 4 characters.
constexpr U32 kFourCharacterMessages = 42;

// One record of its own for each piece, as an adapter sends a text.
void pieceOut(Out& out, String8::IteratorConst& cursor) {
  out.nextHeaderIs(variableHeader(1, 646));
  out.transactTokenIs(kBegin);
  out.putPiece(cursor);
  out.transactTokenIs(kEnd);
}

// Reads the next record's piece into `acc`, bounded by the record as an
// adapter reads it; true when `acc` is complete.
bool pieceIn(In& in, String8::Iterator& acc) {
  in.nextHeader();
  ConnectionInSizeAnchor const bound(&in, in.remaining());
  bool const complete = in.nextStringPiece(acc);
  EXPECT_EQ(in.remaining(), 0u);
  in.messageDone();
  return complete;
}

// Sends `text` from `cursor` piece by piece, each read as it arrives; stops
// early when the writer does not get on. Returns the number of pieces.
int sendAll(NboAttrLog::Endpoint const& from, NboAttrLog::Endpoint const& to, String8 const& text,
            String8::IteratorConst cursor, String8::Iterator& acc) {
  int pieces = 0;
  do {
    pieceOut(*from.out, cursor);
    bool const complete = pieceIn(*to.in, acc);
    EXPECT_EQ(complete, cursor == text.end()) << "after piece " << pieces;
    ++pieces;
  } while (cursor != text.end() && pieces <= static_cast<int>(text.size()));
  return pieces;
}

// A text changed while half sent: the copy ends with the new text, never
// with the old one's start and the new one spliced on, whatever the new
// text's length (the same as the old one's rest is what a piece carrying
// only its rest cannot tell apart).
TEST(BytePieces, ANewTextHalfSentReplacesTheOld) {
  std::string const old(300, 'x');
  U32 constexpr kSentBefore = 184;
  struct Case {
    char const* name;
    std::function<std::string(U32 rest)> text;
  } const cases[] = {
      {"as long as the rest", [](U32 rest) { return std::string(rest, 'y'); }},
      {"one longer than the rest", [](U32 rest) { return std::string(rest + 1, 'y'); }},
      {"as long as the old text", [](U32) { return std::string(300, 'y'); }},
      {"empty", [](U32) { return std::string(); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Sides const s = joined(4096, 64);
    String8 const first(old);
    String8::IteratorConst cursor = first.begin();
    String8::Iterator acc;
    while (cursor - first.begin() < std::ptrdiff_t{kSentBefore}) {
      pieceOut(*s.a.out, cursor);
      ASSERT_FALSE(pieceIn(*s.b.in, acc));
    }
    U32 const rest = static_cast<U32>(first.end() - cursor);
    ASSERT_GT(rest, 0u);
    ASSERT_EQ(acc.received(), old.size() - rest);

    String8 const second(c.text(rest));
    sendAll(s.a, s.b, second, second.begin(), acc);
    EXPECT_TRUE(acc.complete());
    EXPECT_EQ(acc.string(), second);
  }
}

// A piece that does not continue the text held exactly drops it and is not
// taken; the copy then waits for a text from its start and takes nothing
// else meanwhile.
TEST(BytePieces, APieceThatDoesNotContinueTheTextIsNotTaken) {
  String8 const text("abcdefghijklmnopqrst");
  String8 const longer("abcdefghijklmnopqrstuvwxyz");
  struct Case {
    char const* name;
    String8 const& next;
    U32 at; // where the next piece starts
  } const cases[] = {
      {"a piece skipped", text, 8},
      {"from within the piece held", text, 2},
      {"the same place in a longer text", longer, 4},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Sides const s = joined(4096, kFourCharacterMessages);
    String8::Iterator acc;
    String8::IteratorConst cursor = text.begin();
    pieceOut(*s.a.out, cursor);
    ASSERT_FALSE(pieceIn(*s.b.in, acc));
    ASSERT_EQ(acc.received(), 4u);

    String8::IteratorConst stray = c.next.begin();
    stray += c.at;
    pieceOut(*s.a.out, stray);
    EXPECT_FALSE(pieceIn(*s.b.in, acc));
    EXPECT_EQ(acc.received(), 0u);
    // The rest of the first text, from where it really went on, is not
    // taken either.
    while (cursor != text.end()) {
      pieceOut(*s.a.out, cursor);
      EXPECT_FALSE(pieceIn(*s.b.in, acc));
    }
    EXPECT_EQ(acc.received(), 0u);
    // A text sent from its start is.
    sendAll(s.a, s.b, text, text.begin(), acc);
    EXPECT_EQ(acc.string(), text);
  }
}

// A counted text is sent by its length: NUL bytes anywhere in it go like
// any other, and the text completes.
TEST(BytePieces, TextsWithNulBytesArriveWhole) {
  std::string every7(200, 'n');
  for (std::size_t i = 0; i < every7.size(); i += 7)
    every7[i] = '\0';
  std::string const texts[] = {
      std::string(1, '\0'),
      std::string("\0\0\0abc", 6),
      std::string("abc\0def", 7),
      std::string("abc\0", 4),
      every7,
  };
  for (std::string const& t : texts) {
    SCOPED_TRACE(testing::PrintToString(t));
    Sides const s = joined(4096, kFourCharacterMessages);
    String8 const text(t);
    String8::Iterator acc;
    int const pieces = sendAll(s.a, s.b, text, text.begin(), acc);
    EXPECT_EQ(pieces, static_cast<int>((t.size() + 3) / 4));
    ASSERT_TRUE(acc.complete());
    EXPECT_EQ(acc.string().view(), t);
  }
}

TEST(BytePieces, TheEmptyTextIsOneEmptyPiece) {
  Sides const s = joined(4096, kFourCharacterMessages);
  String8 const empty;
  String8::IteratorConst cursor = empty.begin();
  pieceOut(*s.a.out, cursor);
  s.b.in->nextHeader();
  EXPECT_EQ(s.b.in->remaining(), Connection::Out::kPieceHeaderSize);
  String8::Iterator acc;
  acc.pieceIs(0, 5, "abc"); // something half received before
  EXPECT_TRUE(s.b.in->nextStringPiece(acc));
  EXPECT_EQ(acc.string(), String8());
}

TEST(BytePieces, ACursorOutsideItsTextIsAnInternalError) {
  Sides const s = joined();
  String8 const text("abc");
  String8::IteratorConst past = text.end();
  past += 1;
  String8::IteratorConst before = text.begin();
  before += -1;
  for (auto cursor : {past, before}) {
    s.a.out->nextHeaderIs(variableHeader(1, 646));
    s.a.out->transactTokenIs(kBegin);
    String8::IteratorConst const was = cursor;
    EXPECT_NE(errorOf<InternalException>([&] { s.a.out->putPiece(cursor); }), "<none>");
    EXPECT_EQ(cursor, was);
  }
}

// Piece headers are outside input: one that does not fit its text or its
// record is the record error, and neither the read position nor the text
// held moves.
TEST(BytePieces, AMalformedPieceChangesNothing) {
  struct Case {
    char const* name;
    std::function<void(Out&)> write;
  } const cases[] = {
      {"header cut short", [](Out& o) { o.putU32(0), o.putU32(3), o.putU8(0); }},
      {"offset past the size", [](Out& o) { o.putU32(6), o.putU32(5), o.putU16(0); }},
      {"more than the text has left",
       [](Out& o) {
         o.putU32(4), o.putU32(5), o.putU16(2);
         o.putBytes(reinterpret_cast<U8 const*>("ef"), 2);
       }},
      {"more than the record holds",
       [](Out& o) {
         o.putU32(4), o.putU32(10), o.putU16(6);
         o.putBytes(reinterpret_cast<U8 const*>("ef"), 2);
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Sides const s = joined();
    s.a.out->nextHeaderIs(variableHeader(1, 646));
    s.a.out->transactTokenIs(kBegin);
    c.write(*s.a.out);
    s.a.out->transactTokenIs(kEnd);
    String8::Iterator acc;
    acc.pieceIs(0, 10, "abcd");
    s.b.in->nextHeader();
    U32 const remaining = s.b.in->remaining();
    EXPECT_NE(errorOf<AttrLogRecordException>([&] { s.b.in->nextStringPiece(acc); }), "<none>");
    EXPECT_EQ(s.b.in->remaining(), remaining);
    EXPECT_EQ(acc.received(), 4u);
    EXPECT_EQ(acc.size(), 10u);
  }
}

// A new text as long as the rest of one half sent starts anew, and the
// rest of a text resumed after another text's pieces went still continues
// it: each piece says where in which text it stands.
TEST(BytePieces, EachPieceSaysWhereItBelongs) {
  Sides const s = joined(4096, kFourCharacterMessages);
  auto send = [&](String8::IteratorConst& cursor, String8::Iterator& acc) {
    s.a.out->nextHeaderIs(variableHeader(1, 646));
    s.a.out << kBegin << cursor << kEnd;
    return pieceIn(*s.b.in, acc);
  };
  String8 const first(std::string(20, 'x'));
  String8::Iterator acc;
  String8::IteratorConst c1 = first.begin();
  for (int i = 0; i < 2; ++i)
    ASSERT_FALSE(send(c1, acc));
  String8 const second(std::string(first.end() - c1, 'y'));
  String8::IteratorConst c2 = second.begin();
  while (!send(c2, acc))
    ;
  EXPECT_EQ(acc.string(), second);
  EXPECT_EQ(c2, second.end());

  // `first` resumed where it stopped, read into an accumulator of its own.
  String8::Iterator other;
  other.pieceIs(0, 20, std::string(8, 'x'));
  while (!send(c1, other))
    ;
  EXPECT_EQ(other.string(), first);
}

// Two sides in memory, with a demultiplexer serving side b's input.
struct Link {
  explicit Link(U32 capacity, U32 maxMessage = Connection::Out::kDefaultMaxMessageSize) {
    auto sides = NboAttrLog::memoryConnection("a", "b", capacity, maxMessage);
    a = sides.first;
    b = sides.second;
    demux = NboAttrLog::Demuxer::demuxerIs(b.in, b.out);
  }
  ~Link() { NboAttrLog::demuxDel(b.in.ptr()); }

  NboAttrLog::Endpoint a, b;
  Ptr<NboAttrLog::Demuxer> demux;
};

// A record of `value` bytes under `aid` for entity 5, which no adapter
// serves.
void recordOut(Out& out, AttributeId aid, U32 value) {
  out.nextHeaderIs(variableHeader(5, aid));
  out.transactTokenIs(kBegin);
  std::vector<U8> const bytes(value, 0x5a);
  out.putBytes(bytes.data(), value);
  out.transactTokenIs(kEnd);
}

// Each record takes more than half the ring: the writer gets room for the
// next one only when the reader released the one it handled, also one whose
// handling raised.
TEST(ByteRecords, EachHandledRecordGivesItsRoomBack) {
  U32 constexpr kRing = 256, kValue = 170; // a record of 198 bytes
  Link link(kRing);
  for (int i = 0; i < 6; ++i) {
    bool const refused = i % 3 == 1;
    SCOPED_TRACE(i);
    // A transaction marker of a size other than 12 is refused.
    ASSERT_NO_THROW(
        recordOut(*link.a.out, refused ? StreamAdapter::kTransactionAttrId : 300, kValue));
    if (refused)
      EXPECT_THROW(link.demux->handleInput(), AttrLogRecordException);
    else
      EXPECT_EQ(link.demux->handleInput(), 1u);
    EXPECT_EQ(link.a.out->freeSpace(), kRing);
  }
  EXPECT_EQ(link.demux->recordsDropped(), 4u);
}

// Records read in place and records that straddle the ring's end read the
// same: every value, a bool checked, and an entity id written over in place
// and read again. Each record moves the ring's head by its own size, so over
// the run the end falls inside headers, values and tokens.
TEST(ByteRecords, ARecordAcrossTheRingsEndReadsAsOneInOnePiece) {
  Sides const s = joined(96, 96);
  Ptr<Out> const& out = s.a.out;
  In& in = *s.b.in;
  using NboAttrLog::operator<<;
  for (U32 i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    String8 const text(std::string(i % 9, char('a' + i % 26)));
    out->nextHeaderIs(variableHeader(7 + i, 300 + AttributeId(i)));
    out << kBegin << U32{0xA1B2C3D4u ^ i} << bool(i & 1) << EntityId{0x1122334455667788ull + i}
        << text << kEnd;
    MsgHeader const& h = in.nextHeader();
    EXPECT_EQ(h.entityId, 7 + i);
    EXPECT_EQ(h.attributeId, 300 + AttributeId(i));
    EXPECT_EQ(in.nextU32(), 0xA1B2C3D4u ^ i);
    EXPECT_EQ(in.nextbool(), bool(i & 1));
    U32 const idAt = in.position();
    EXPECT_EQ(in.nextEntityId(), 0x1122334455667788ull + i);
    EXPECT_EQ(in.nextString(), text);
    EXPECT_EQ(in.remaining(), 0u);
    in.entityIdAtIs(idAt, EntityId{99} + i);
    in.positionIs(idAt);
    EXPECT_EQ(in.nextEntityId(), EntityId{99} + i);
    in.messageDone();
  }
}

// The same between two processes over a socket: records of 3,000 bytes
// through 4,096-byte rings all arrive.
TEST(ByteRecords, LargeRecordsAllArriveAcrossProcesses) {
  constexpr U32 kRing = 4096, kRecords = 3, kRecordSize = 3000;
  constexpr U32 kValue = kRecordSize - Connection::Out::kLengthSize - MsgHeader::kWireSize - 2;
  constexpr int kWaitMs = 10000;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t const child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(sv[0]);
    int status = 0;
    {
      auto e = NboAttrLog::fdConnection(sv[1], sv[1], "parent", kRing, kRing);
      for (U32 i = 0; i < kRecords && !status; ++i) {
        recordOut(*e.out, 300, kValue);
        if (!e.out->flush(kWaitMs)) status = 2;
      }
    }
    _exit(status);
  }
  close(sv[1]);
  U32 handled = 0;
  {
    auto e = NboAttrLog::fdConnection(sv[0], sv[0], "child", kRing, kRing);
    auto const demux = NboAttrLog::Demuxer::demuxerIs(e.in, e.out);
    while (handled < kRecords && e.in->awaitMessage(kWaitMs))
      handled += demux->handleInput();
    EXPECT_EQ(demux->recordsDropped(), handled);
    NboAttrLog::demuxDel(e.in.ptr());
  }
  EXPECT_EQ(handled, kRecords);
  int status = -1;
  for (int i = 0; i < kWaitMs / 10 && waitpid(child, &status, WNOHANG) == 0; ++i)
    usleep(10000);
  if (!WIFEXITED(status)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the writer did not finish";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An adapter that, when it goes, checks what the demultiplexer and the
// entity table hold at that moment.
class ReleaseProbe : public Entity::KivNboAttrLogSa {
public:
  ReleaseProbe(Ptr<Out> const& out, Ptr<Entity> const& entity, std::function<void()> gone)
      : KivNboAttrLogSa(0, 0, out, nullptr), gone_(std::move(gone)) {
    notifierIs(entity);
  }
  ~ReleaseProbe() override { gone_(); }

private:
  std::function<void()> gone_;
};

// Taking an input out of service lets go of every adapter one at a time,
// each with its own entity-table entry: when one goes, exactly the adapters
// still kept have theirs.
TEST(ByteRecords, TearingDownLetsEveryAdapterGoOneAtATime) {
  constexpr EntityId kAdapters = 1000;
  Link link(4096);
  Ptr<In> const in = link.b.in;
  std::vector<Ptr<Entity>> entities;
  EntityId released = 0;
  auto const gone = [&] {
    ++released;
    EntityId inTable = 0;
    for (EntityId id = 1; id <= kAdapters; ++id) {
      bool const kept = bool(link.demux->reactor(id));
      EXPECT_EQ(in->entity(id) != nullptr, kept) << "entity " << id;
      inTable += kept;
    }
    EXPECT_EQ(inTable, kAdapters - released);
  };
  for (EntityId id = 1; id <= kAdapters; ++id) {
    entities.push_back(make<Entity>(Name("e" + std::to_string(id))));
    link.demux->reactorIs(id, make<ReleaseProbe>(link.b.out, entities.back(), gone));
  }
  ASSERT_EQ(link.demux->reactors(), kAdapters);
  ASSERT_EQ(in->entity(kAdapters), entities.back().ptr());

  NboAttrLog::demuxDel(in.ptr());
  EXPECT_EQ(released, kAdapters);
  EXPECT_EQ(link.demux->reactors(), 0u);
  for (auto const& e : entities)
    EXPECT_EQ(e->references(), 1u);
}

} // namespace

// A connection opened and closed again and again leaves the demultiplexer
// list as long as the most ever open at once.
TEST(ByteRecords, ClosedConnectionsLeaveNoSlotsBehind) {
  auto* const manager = globalNboAttrLogDemuxerManager();
  Link const kept(4096);
  U32 const before = manager->demuxers();
  for (int i = 0; i < 100; ++i)
    Link const a(4096), b(4096);
  EXPECT_LE(manager->demuxers(), before + 2);
  U32 open = 0;
  for (auto it = manager->nboDemuxerIterator(); it; it.advance())
    open += it.ptr() == kept.demux.ptr();
  EXPECT_EQ(open, 1u);
}
