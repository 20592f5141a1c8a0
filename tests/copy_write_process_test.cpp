// Changes made on a copy in another process, over a socket pair, while its
// owner resends everything: made before the owner's first pass of the
// resend, before and after the copy has read the resync record, each ends
// on both sides. A change on a read-only copy is refused with an error to
// whoever made it, stays on the copy, and the owner's resend brings the
// owner's value back.
#include "CopyProcess.h"
#include "Describe.h"

#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/NboAttrLogConnection.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::EntityId;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U8;
using Kiv::NboAttrLog::Demuxer;
using SA = Kiv::StreamAdapter;
using Controller = Ucd9012ControllerBase;

using logtest::readAll;
using logtest::receiveText;
using logtest::sendText;
using logtest::writeAll;
constexpr U32 kCapacity = logtest::kProcessCapacity;
constexpr U32 kMaxMessage = logtest::kProcessMaxMessage;
constexpr int kWaitMs = logtest::kProcessWaitMs;

// One change a copy makes, on the controller its owner's adapter streams
// (a directory member, or a lone controller), and whether an owner holds it.
struct Change {
  char const* what;
  std::function<void(Controller&)> make;
  std::function<bool(Controller&)> holds;
};

std::vector<Change> const& changes() {
  static std::vector<Change> const all = {
      {"pollingEnabled", [](Controller& c) { c.pollingEnabledIs(false); },
       [](Controller& c) { return !c.pollingEnabled(); }},
      {"location", [](Controller& c) { c.locationIs(Kiv::String8(std::string(2000, 'w'))); },
       [](Controller& c) { return c.location() == Kiv::String8(std::string(2000, 'w')); }},
      {"description", [](Controller& c) { c.descriptionIs("written on the copy"); },
       [](Controller& c) { return c.description() == Kiv::String8("written on the copy"); }},
      {"a cause entry", [](Controller& c) { c.causeIs(4, Cause(reboot, mon, 99)); },
       [](Controller& c) { return c.cause(4) == Cause(reboot, mon, 99); }},
      {"a rail's limit",
       [](Controller& c) { c.rail(2)->overrideVoutOvLimitIs(Units::Volts(7.25)); },
       [](Controller& c) { return c.rail(2)->overrideVoutOvLimit() == Units::Volts(7.25); }},
  };
  return all;
}

// The controller or directory an adapter streams, as text.
std::string describeAt(Ptr<SA> const& a) {
  Kiv::Entity* const e = a ? a->kivNotifierEntity() : nullptr;
  if (auto* c = dynamic_cast<Controller*>(e)) return logtest::describe(*c);
  if (auto* d = dynamic_cast<Ucd9012ControllerDir*>(e)) return logtest::describe(*d);
  return "missing\n";
}

// Every adapter the copy keeps of an entity of the root the adapter under
// `id` streams: the directory's or controller's, its members' and rails'.
std::vector<Ptr<SA>> copyAdapters(Demuxer& d, EntityId id, Ptr<Kiv::NboAttrLog::Out> const& out) {
  std::vector<Ptr<SA>> all;
  auto const controller = [&](Controller& c) {
    if (auto const a = c.kivNboAttrLogSa(out)) all.push_back(a);
    for (auto const& rail : c.railMap())
      if (auto const a = const_cast<VoltageRail&>(rail).kivNboAttrLogSa(out)) all.push_back(a);
  };
  Ptr<SA> const root = d.reactor(id);
  Kiv::Entity* const e = root ? root->kivNotifierEntity() : nullptr;
  if (auto* c = dynamic_cast<Controller*>(e)) controller(*c);
  if (auto* dir = dynamic_cast<Ucd9012ControllerDir*>(e)) {
    all.push_back(root);
    Ucd9012ControllerDir::Attrs::forEach([&](auto line) {
      for (auto const& m : decltype(line)::map(*dir))
        controller(const_cast<std::remove_cvref_t<decltype(m)>&>(m));
    });
  }
  return all;
}

// The copy's process: it applies whatever arrives and answers the owner's
// commands: 'S' stop reading, 'G' go on, 'W' make a change, 'R' make the
// copies of a root read-only, 'D' describe copies, 'Q' quit.
[[noreturn]] void copyProcess(int sock, int cmd, int result) {
  std::string errors;
  {
    auto ep = Kiv::NboAttrLog::fdConnection(sock, sock, "owner", kCapacity, kMaxMessage);
    Ptr<Demuxer> const demux = Demuxer::demuxerIs(ep.in, ep.out);
    bool reading = true;
    auto apply = [&] {
      try {
        demux->handleInput();
      } catch (std::exception const& e) {
        errors += std::string("error: ") + e.what() + '\n';
      }
    };
    for (;;) {
      pollfd p{cmd, POLLIN, 0};
      if (poll(&p, 1, reading ? 0 : 10) > 0) {
        char c = 'Q';
        if (!readAll(cmd, &c, 1)) c = 'Q';
        if (c == 'Q') break;
        if (c == 'S') {
          reading = false;
          writeAll(result, &c, 1); // stopped: nothing more is read until 'G'
        }
        if (c == 'G') reading = true;
        if (c == 'R') {
          EntityId id = 0;
          readAll(cmd, &id, sizeof id);
          for (auto const& a : copyAdapters(*demux, id, ep.out))
            a->kivFlagIs(SA::kReadOnlyOut, true);
          writeAll(result, &c, 1);
        }
        if (c == 'W') {
          // The change, on the copy of the controller under the id; after
          // the resync record when asked, before anything else is read.
          U32 change = 0;
          U8 afterResync = 0;
          EntityId id = 0;
          readAll(cmd, &change, sizeof change);
          readAll(cmd, &afterResync, sizeof afterResync);
          readAll(cmd, &id, sizeof id);
          while (afterResync && demux->state() != Demuxer::stateSynchronising &&
                 ep.in->awaitMessage(kWaitMs))
            apply();
          std::string answer = afterResync && demux->state() != Demuxer::stateSynchronising
                                   ? "the resync record did not come"
                                   : "made";
          Ptr<SA> const a = demux->reactor(id);
          auto* const copy = a ? dynamic_cast<Controller*>(a->kivNotifierEntity()) : nullptr;
          if (!copy) {
            answer = "no copy";
          } else {
            try {
              changes()[change].make(*copy);
            } catch (Kiv::ReadOnlyException const& e) {
              answer = std::string("refused: ") + e.what();
            } catch (std::exception const& e) {
              answer = std::string("raised: ") + e.what();
            }
          }
          sendText(result, answer);
        }
        if (c == 'D') {
          U32 n = 0;
          readAll(cmd, &n, sizeof n);
          std::vector<EntityId> ids(n);
          readAll(cmd, ids.data(), n * sizeof(EntityId));
          // What arrived is applied and what waits to go is on its way.
          while (ep.in->awaitMessage(50))
            apply();
          demux->handleFlowOut();
          ep.out->flush(kWaitMs);
          std::string text = errors;
          for (EntityId id : ids)
            text += describeAt(demux->reactor(id));
          sendText(result, text);
        }
      }
      if (!reading) continue;
      ep.in->awaitMessage(5);
      apply();
      demux->handleFlowOut();
      ep.out->flush();
    }
    Kiv::NboAttrLog::demuxDel(ep.in.ptr());
  }
  _exit(errors.empty() ? 0 : 1);
}

class CopyWriteProcessTest : public logtest::CopyProcessTest {
protected:
  void SetUp() override { start(copyProcess); }

  // Passes until nothing is left to send and all is on its way.
  void pump() {
    for (int i = 0; i < 5000; ++i) {
      demux_->handleFlowOut();
      demux_->handleInput();
      if (ep_.out->flush(5) && !demux_->flowOutPending()) return;
    }
    ADD_FAILURE() << "the owner never finishes sending";
  }
  // The copy of the root as the copy's process describes it.
  std::string copy() {
    command('D');
    U32 const n = 1;
    EntityId const id = root_->entityId();
    writeAll(cmd_, &n, sizeof n);
    writeAll(cmd_, &id, sizeof id);
    return receiveText(result_);
  }
  // Both sides pass and read until the copy's description stops changing.
  std::string settle() {
    std::string last;
    for (int round = 0; round < 20; ++round) {
      pump();
      std::string const now = copy();
      pump();
      if (now == last) return now;
      last = now;
    }
    ADD_FAILURE() << "the two sides do not settle";
    return last;
  }
  std::string owner() { return describeAt(root_); }
  void announce(Kiv::Entity& e) {
    root_ = e.kivNboAttrLogSaIs(0, 0, ep_.out, nullptr);
    root_->doSerializeOrphan();
  }
  // The owner's full resend starts: its resync record is on the wire, and
  // no pass of it has run yet.
  void resendStarts() {
    demux_->createFlowOut(root_, Kiv::ConnectDesc(Kiv::EntityUriPath(""), Kiv::EntityUriPath("")),
                          false, 0);
    ASSERT_TRUE(ep_.out->flush(kWaitMs));
  }
  // Change `change` made on the copy of `target`, after the copy has read
  // the resync record when `afterResync`; what the copy's process said.
  std::string copyChange(std::size_t change, bool afterResync, Kiv::Entity& target) {
    command('W');
    U32 const c = static_cast<U32>(change);
    U8 const after = afterResync;
    EntityId const id = target.kivNboAttrLogSa(ep_.out)->entityId();
    writeAll(cmd_, &c, sizeof c);
    writeAll(cmd_, &after, sizeof after);
    writeAll(cmd_, &id, sizeof id);
    return receiveText(result_);
  }

  Ptr<Kiv::Entity::KivNboAttrLogSa> root_;
};

void fill(Controller& c) {
  for (U8 id : {1, 2, 3})
    c.railIs(id)->overrideVoutOvLimitIs(Units::Volts(id + 0.5));
  c.causeIs(4, Cause(watchdog, gpio, 7));
  c.causeIs(9, Cause(systemWatchdog, mon, 8));
  c.locationIs("rack 1");
  c.descriptionIs("the owner's");
}

// Each change, made on a copy of a directory's member (or of another member
// than the one it changes) and on a lone controller's copy, in the window
// between the owner's createFlowOut and its first pass: before the copy
// has read the resync record, and after.
TEST_F(CopyWriteProcessTest, AChangeOnACopyDuringAResendEndsOnBothSides) {
  auto const dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  Ptr<Controller> const members[] = {dir->powerControllerIs("p1", SmbusDeviceId(0x11)),
                                     dir->ucd9032PowerControllerIs("u1", SmbusDeviceId(0x21)),
                                     dir->psocPowerControllerIs("s1", SmbusDeviceId(0x31))};
  for (auto const& m : members)
    fill(*m);
  auto const solo = Kiv::make<PsocPmbusController>(Kiv::Name("solo"), SmbusDeviceId(0x40));
  fill(*solo);
  struct Root {
    char const* name;
    Kiv::Entity& root;
    Controller& target;
  } const roots[] = {{"a directory's member", *dir, *members[0]},
                     {"another member of the directory", *dir, *members[2]},
                     {"a lone controller", *solo, *solo}};
  for (Root const& r : roots) {
    announce(r.root);
    settle();
    for (std::size_t change = 0; change < changes().size(); ++change) {
      for (bool afterResync : {false, true}) {
        std::string const when = afterResync ? "after" : "before";
        SCOPED_TRACE(std::string(r.name) + ": " + changes()[change].what + " made " + when +
                     " the copy read the resync record");
        acked('S');
        resendStarts();
        EXPECT_EQ(copyChange(change, afterResync, r.target), "made");
        // The owner's first pass goes before the copy reads again.
        demux_->handleFlowOut();
        ep_.out->flush();
        command('G');
        std::string const copied = settle();
        EXPECT_TRUE(changes()[change].holds(r.target));
        EXPECT_EQ(copied, owner());
        // The next case starts from the owner's values.
        fill(r.target);
        r.target.pollingEnabledIs(true);
        settle();
      }
    }
  }
}

// A change on a read-only copy, a scalar, a text, an entry or a rail's
// limit: the caller hears the read-only error naming the attribute, the
// change stays on the copy, the owner never gets it, and the owner's
// resend brings the owner's value back.
TEST_F(CopyWriteProcessTest, AChangeOnAReadOnlyCopyIsRefusedToItsCallerAndTheResendUndoesIt) {
  auto const solo = Kiv::make<Ucd9032Controller>(Kiv::Name("solo"), SmbusDeviceId(0x40));
  fill(*solo);
  announce(*solo);
  std::string const before = settle();
  EXPECT_EQ(before, owner());
  command('R');
  EntityId const id = root_->entityId();
  writeAll(cmd_, &id, sizeof id);
  char ack = 0;
  ASSERT_TRUE(readAll(result_, &ack, 1));
  char const* const names[] = {"pollingEnabled", "location", "description", "cause",
                               "overrideVoutOvLimit"};
  for (std::size_t change = 0; change < changes().size(); ++change) {
    SCOPED_TRACE(changes()[change].what);
    std::string const answer = copyChange(change, false, *solo);
    EXPECT_EQ(answer.rfind("refused: ", 0), 0u) << answer;
    EXPECT_NE(answer.find(names[change]), std::string::npos) << answer;
    EXPECT_NE(settle(), owner());
    EXPECT_FALSE(changes()[change].holds(*solo));
    resendStarts();
    EXPECT_EQ(settle(), owner());
  }
}

} // namespace
