// What an attribute-log input holds of texts that arrive in pieces: a peer
// in another process announces controllers through a real owner and then
// sends texts that say they are longer than the reader's limit, or that
// together would take it past the limit, and keeps sending. The reader
// refuses, puts its input out of step, and never holds more than the limit;
// a text at the limit still arrives whole.
#include "LogLink.h"
#include "Replica.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLogConnection.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Inventory;
using Kiv::EntityId;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U64;
using Kiv::NboAttrLog::Demuxer;
using Kiv::NboAttrLog::Out;
using Clock = std::chrono::steady_clock;
using Token = Kiv::Connection::Out::TransactToken;

constexpr Kiv::AttributeId kLocation = 646;
constexpr U32 kDefaultLimit = Kiv::NboAttrLog::In::kDefaultTextLimit;

// One piece of a text as the peer chooses to describe it: `chars` from
// `offset` of a text that says it has `size` characters. Waits a little for
// room; false when the reader takes nothing.
bool pieceOut(Out& out, EntityId id, U32 size, U32 offset, std::string const& chars) {
  if (!out.hasSufficientBuffer() && !out.flush(500)) return false;
  out.nextHeaderIs({id, kLocation, 1, 0, 0, 0});
  out.transactTokenIs(Token::begin);
  out.putU32(offset);
  out.putU32(size);
  out.putU16(static_cast<Kiv::U16>(chars.size()));
  out.putBytes(reinterpret_cast<Kiv::U8 const*>(chars.data()), U32(chars.size()));
  out.transactTokenIs(Token::end);
  return true;
}

// What the peer sends after its owner's dump: records of its own making
// for the controllers' entity ids.
using Crafted = std::function<void(Out&, std::vector<EntityId> const&)>;

// The reader's side of a socket pair. The other side is a process that
// announces `controllers` controllers, each with `location`, through a real
// owner, then sends what `crafted` writes, and goes once it has nothing
// more to send or the reader takes nothing.
class TextPeer {
public:
  TextPeer(int controllers, std::string const& location, U32 limit, Crafted crafted = {}) {
    int sv[2], report[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(pipe(report), 0);
    child_ = fork();
    if (child_ == 0) {
      close(sv[0]);
      close(report[0]);
      peer(sv[1], report[1], controllers, location, crafted);
    }
    close(sv[1]);
    close(report[1]);
    ids_.resize(std::size_t(controllers));
    std::size_t const want = ids_.size() * sizeof(EntityId);
    EXPECT_EQ(read(report[0], ids_.data(), want), ssize_t(want));
    close(report[0]);
    ep = Kiv::NboAttrLog::fdConnection(sv[0], sv[0], "peer");
    ep.in->textLimitIs(limit);
    demux = Demuxer::demuxerIs(ep.in, ep.out);
  }
  ~TextPeer() {
    if (child_ > 0 && !reaped_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    Kiv::NboAttrLog::demuxDel(ep.in.ptr());
  }

  // Reads while the peer sends, until it has gone and nothing more can be
  // read, with what the input holds of unfinished texts after every call.
  void readAll() {
    auto const deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      ep.in->awaitMessage(10);
      try {
        demux->handleInput();
      } catch (Kiv::AttrLogRecordException const& e) {
        errors.push_back(e.what());
      }
      mostHeld = std::max(mostHeld, ep.in->textsHeld());
      int status = 0;
      if (!reaped_ && waitpid(child_, &status, WNOHANG) == child_) {
        reaped_ = true;
        peerExited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      // The peer has gone: what it sent has arrived or will never be read.
      if (reaped_ && (ep.in->ended() || !ep.in->hasMessage())) return;
    }
    ADD_FAILURE() << "the peer never went";
  }

  Ucd9012Controller* copy(std::size_t i) const {
    Ptr<Kiv::StreamAdapter> const a = demux->reactor(ids_.at(i));
    return a ? dynamic_cast<Ucd9012Controller*>(a->kivNotifierEntity()) : nullptr;
  }

  Kiv::NboAttrLog::Endpoint ep;
  Ptr<Demuxer> demux;
  std::vector<std::string> errors;
  U64 mostHeld = 0;
  bool peerExited = false;

private:
  [[noreturn]] static void peer(int sock, int report, int controllers, std::string const& location,
                                Crafted const& crafted) {
    {
      auto ep = Kiv::NboAttrLog::fdConnection(sock, sock, "reader");
      Ptr<Demuxer> const demux = Demuxer::demuxerIs(ep.in, ep.out);
      std::vector<Ptr<Ucd9012Controller>> owners;
      std::vector<Ptr<Kiv::Entity::KivNboAttrLogSa>> adapters;
      std::vector<EntityId> ids;
      for (int i = 0; i < controllers; ++i) {
        auto const c = Kiv::make<Ucd9012Controller>(Kiv::Name("c" + std::to_string(i)),
                                                    Hardware::SmbusDeviceId(Kiv::U8(i)));
        c->locationIs(Kiv::String8(location));
        adapters.push_back(c->kivNboAttrLogSaIs(0, 0, ep.out, nullptr));
        ids.push_back(adapters.back()->entityId());
        owners.push_back(c);
      }
      if (write(report, ids.data(), ids.size() * sizeof(EntityId)) < 0) _exit(2);
      try {
        for (auto const& sa : adapters)
          sa->doSerializeOrphan();
        // The dump, until it has all gone or the reader has taken nothing
        // for a second.
        for (int idle = 0; idle < 10;) {
          demux->handleFlowOut();
          U32 const waiting = ep.out->capacity() - ep.out->freeSpace();
          bool const sent = ep.out->flush(100);
          if (sent && !demux->flowOutPending()) break;
          idle = ep.out->capacity() - ep.out->freeSpace() < waiting ? 0 : idle + 1;
        }
        if (crafted) crafted(*ep.out, ids);
        ep.out->flush(500);
      } catch (Kiv::Exception const&) {
        // The reader has gone: nothing more to send.
      }
      Kiv::NboAttrLog::demuxDel(ep.in.ptr());
    }
    _exit(0);
  }

  pid_t child_ = -1;
  bool reaped_ = false;
  std::vector<EntityId> ids_;
};

// A peer's text that says it is almost 4 GiB long, sent 30,000 characters
// at a time for as long as the reader takes them (up to 60 MB): refused at
// its first piece, and nothing the peer sends after it is read.
TEST(TextLimitTest, ATextThatSaysItIsLongerThanTheLimitEndsTheInput) {
  TextPeer p(1, "", kDefaultLimit, [](Out& out, std::vector<EntityId> const& ids) {
    std::string const chars(30000, 'x');
    for (U32 offset = 0; offset < 60000000; offset += U32(chars.size()))
      if (!pieceOut(out, ids[0], 0xffffff00u, offset, chars)) return;
  });
  p.readAll();
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(p.errors[0], "attribute-log text longer than the input's text limit");
  EXPECT_TRUE(p.ep.in->ended());
  EXPECT_FALSE(p.ep.in->inStep());
  EXPECT_EQ(p.ep.in->fault(), Kiv::String8(p.errors[0]));
  EXPECT_EQ(p.demux->state(), Demuxer::stateConnecting);
  EXPECT_EQ(p.mostHeld, 0u);
  ASSERT_NE(p.copy(0), nullptr);
  EXPECT_EQ(p.copy(0)->location(), Kiv::String8(""));
  EXPECT_TRUE(p.peerExited);
}

// Two controllers' unfinished texts count together: 3,000 and 1,096
// characters fill a limit of 4,096 exactly; one more is refused.
TEST(TextLimitTest, UnfinishedTextsOfSeveralEntitiesCountTogether) {
  TextPeer p(2, "", 4096, [](Out& out, std::vector<EntityId> const& ids) {
    pieceOut(out, ids[0], 4000, 0, std::string(3000, 'a'));
    pieceOut(out, ids[1], 4000, 0, std::string(1096, 'b'));
    pieceOut(out, ids[1], 4000, 1096, "b");
    // Whatever comes after is not read.
    pieceOut(out, ids[0], 4000, 3000, std::string(1000, 'a'));
  });
  p.readAll();
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(p.errors[0], "attribute-log unfinished texts past the input's text limit");
  EXPECT_TRUE(p.ep.in->ended());
  EXPECT_FALSE(p.ep.in->inStep());
  EXPECT_EQ(p.mostHeld, 4096u);
  EXPECT_EQ(p.ep.in->textsHeld(), 4096u);
  for (std::size_t i : {0u, 1u}) {
    ASSERT_NE(p.copy(i), nullptr);
    EXPECT_EQ(p.copy(i)->location(), Kiv::String8(""));
  }
}

// A real owner's location at the reader's limit arrives whole; one
// character more is refused before any of it is held. The default limit,
// and one the client set.
TEST(TextLimitTest, ATextAtTheLimitArrivesWholeAndOneLongerIsRefused) {
  struct Case {
    U32 limit;
    U32 size;
  } const cases[] = {
      {kDefaultLimit, kDefaultLimit},
      {kDefaultLimit, kDefaultLimit + 1},
      {4096, 4096},
      {4096, 4097},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", text " + std::to_string(c.size));
    std::string const text(c.size, 'L');
    TextPeer p(1, text, c.limit);
    EXPECT_EQ(p.ep.in->textLimit(), c.limit);
    p.readAll();
    ASSERT_NE(p.copy(0), nullptr);
    EXPECT_LE(p.mostHeld, c.limit);
    EXPECT_EQ(p.ep.in->textsHeld(), 0u);
    EXPECT_TRUE(p.peerExited);
    if (c.size <= c.limit) {
      EXPECT_TRUE(p.errors.empty());
      EXPECT_TRUE(p.ep.in->inStep());
      EXPECT_EQ(p.copy(0)->location().size(), text.size());
      EXPECT_TRUE(p.copy(0)->location() == Kiv::String8(text));
      EXPECT_EQ(p.demux->state(), Demuxer::stateSynced);
    } else {
      ASSERT_EQ(p.errors.size(), 1u);
      EXPECT_EQ(p.errors[0], "attribute-log text longer than the input's text limit");
      EXPECT_FALSE(p.ep.in->inStep());
      EXPECT_EQ(p.copy(0)->location(), Kiv::String8(""));
    }
  }
}

// A piece refused for the limit reads nothing and leaves the text it was
// read into as it was, like the pieces refused for their own framing.
TEST(TextLimitTest, ARefusedPieceReadsNothingAndLeavesTheTextAsItWas) {
  auto [a, b] = Kiv::NboAttrLog::memoryConnection("a", "b");
  b.in->textLimitIs(4096);
  pieceOut(*a.out, 2, 4097, 0, "xyz");
  b.in->nextHeader();
  U32 const at = b.in->position();
  Kiv::String8::Iterator text;
  text.pieceIs(0, 10, "abc");
  try {
    b.in->nextStringPiece(text);
    ADD_FAILURE() << "taken";
  } catch (Kiv::AttrLogRecordException const& e) {
    EXPECT_STREQ(e.what(), "attribute-log text longer than the input's text limit");
  }
  EXPECT_EQ(b.in->position(), at);
  EXPECT_EQ(text.received(), 3u);
  EXPECT_EQ(text.size(), 10u);
  EXPECT_FALSE(b.in->inStep());
  EXPECT_TRUE(b.in->ended());
}

// What the input counts goes back as texts complete, start again or are
// dropped by a transaction marker, so a long life of texts never adds up
// to a refusal.
TEST(TextLimitTest, TheCountFollowsTheTextsHeld) {
  logtest::Replica<Ucd9012Controller> r;
  Kiv::NboAttrLog::In& in = *r.link.b.in;
  in.textLimitIs(1000);
  Out& out = *r.link.a.out;
  EntityId const id = r.sa->entityId();
  auto const read = [&] { r.link.demuxB()->handleInput(); };
  for (int round = 0; round < 3; ++round) {
    pieceOut(out, id, 1000, 0, std::string(600, 'a'));
    read();
    EXPECT_EQ(in.textsHeld(), 600u);
    // A new text from its start: the old one's characters go.
    pieceOut(out, id, 1000, 0, std::string(10, 'b'));
    read();
    EXPECT_EQ(in.textsHeld(), 10u);
    // Dropped by the owner's abort of the attribute.
    r.sa->sendTransactionMarker(kLocation, Kiv::StreamAdapter::transactionAbort, 0);
    read();
    EXPECT_EQ(in.textsHeld(), 0u);
    EXPECT_FALSE(r.link.demuxB()->flowIn(r.copySa()->entityId()));
    // Completed: applied, and nothing held.
    pieceOut(out, id, 1000, 0, std::string(999, 'c'));
    read();
    EXPECT_EQ(in.textsHeld(), 999u);
    pieceOut(out, id, 1000, 999, "c");
    read();
    EXPECT_EQ(in.textsHeld(), 0u);
    EXPECT_TRUE(r.copy()->location() == Kiv::String8(std::string(1000, 'c')));
  }
  EXPECT_TRUE(in.inStep());
}

} // namespace
