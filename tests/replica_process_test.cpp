// A controller of each kind kept as a copy in another process, over a
// socket pair: every change arrives, paused dumps resume, and a
// resynchronisation leaves the copy exactly as the owner.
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

#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U8;
using Kiv::NboAttrLog::Demuxer;
using SA = Kiv::StreamAdapter;

using logtest::readAll;
using logtest::receiveText;
using logtest::writeAll;
constexpr U32 kCapacity = logtest::kProcessCapacity;
constexpr U32 kMaxMessage = logtest::kProcessMaxMessage;

// The state of the controller or directory an adapter streams, as text.
// A controller or directory described; nothing for any other entity.
std::string describeOf(Kiv::Entity* e) {
  if (auto* c = dynamic_cast<Ucd9012ControllerBase*>(e)) return logtest::describe(*c);
  if (auto* d = dynamic_cast<Ucd9012ControllerDir*>(e)) return logtest::describe(*d);
  return "";
}

// The copy's process: it applies whatever arrives and answers the owner's
// commands: 'S' stop reading, 'G' go on, 'D': describe the copies the
// owner's root records built, in the order they came (and how many records
// this side sent back), 'Q' quit.
[[noreturn]] void copyProcess(int sock, int cmd, int result) {
  std::string errors;
  {
    auto ep = Kiv::NboAttrLog::fdConnection(sock, sock, "owner", kCapacity, kMaxMessage);
    Ptr<Demuxer> const demux = Demuxer::demuxerIs(ep.in, ep.out);
    std::vector<Ptr<Kiv::Entity>> copies;
    demux->rootEntityHookIs([&](Ptr<Kiv::Entity> const& e) { copies.push_back(e); });
    U32 const startFree = ep.out->freeSpace();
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
        if (c == 'D') {
          while (ep.in->awaitMessage(50))
            apply();
          std::string text = errors;
          for (auto const& copy : copies)
            text += describeOf(copy.ptr());
          // Applying sends nothing back.
          text += "sent back " + std::to_string(startFree - ep.out->freeSpace()) + '\n';
          logtest::sendText(result, text);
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

// A controller as full as one gets.
void fill(Ucd9012ControllerBase& c, char const* name) {
  for (U8 id : {1, 2, 3, 4}) {
    auto r = c.railIs(id);
    r->overrideVoutUvLimitIs(Units::Volts(id + 0.25));
    r->overrideVoutOvLimitIs(Units::Volts(id + 0.5));
    r->overridePowerGoodOffIs(Units::Volts(id + 0.75));
  }
  c.causeIs(4, Cause(watchdog, gpio, 7));
  c.causeIs(9, Cause(systemWatchdog, mon, 8));
  c.psocCauseIs(1, PsocCause(fansMissing, 65535, true));
  c.pageFaultCauseIs(2, PageFaultCause(cpu, 5, 0xff00));
  c.externalVoltageRailIs(7, ExternalVoltageRail(3, 9));
  c.locationIs(Kiv::String8(std::string(3000, 'L')));
  c.descriptionIs(name);
}

// One owner of each kind.
template <class K> Ptr<Ucd9012ControllerBase> owner(char const* name, U8 device) {
  Ptr<K> const c = Kiv::make<K>(Kiv::Name(name), SmbusDeviceId(device));
  fill(*c, name);
  return c;
}

class ReplicaProcessTest : public logtest::CopyProcessTest {
protected:
  void SetUp() override { start(copyProcess, 4096); }

  void stop() { acked('S'); }
  // Passes until nothing is left to send and all is on its way.
  void pump() {
    for (int i = 0; i < 5000; ++i) {
      demux_->handleFlowOut();
      received_ += demux_->handleInput();
      if (ep_.out->flush(5) && !demux_->flowOutPending()) return;
    }
    ADD_FAILURE() << "the owners never finish sending";
  }
  // The owners as the copy's process describes its copies of them.
  std::string copies() {
    command('D');
    return receiveText(result_);
  }
  std::string owners() {
    std::string text;
    for (auto const& sa : adapters_)
      text += describeOf(sa->kivNotifierEntity());
    return text + "sent back 0\n";
  }
  void announce(Kiv::Entity& e) {
    auto const sa = e.kivNboAttrLogSaIs(0, 0, ep_.out, nullptr);
    sa->doSerializeOrphan();
    if (dynamic_cast<Ucd9012ControllerBase*>(&e) || dynamic_cast<Ucd9012ControllerDir*>(&e))
      adapters_.push_back(sa);
  }
  void resync(Ptr<Kiv::Entity::KivNboAttrLogSa> const& sa) {
    demux_->createFlowOut(sa, Kiv::ConnectDesc(Kiv::EntityUriPath(""), Kiv::EntityUriPath("")),
                          false, 0);
  }

  U32 received_ = 0;
  std::vector<Ptr<Ucd9012ControllerBase>> owners_;
  std::vector<Ptr<Kiv::Entity::KivNboAttrLogSa>> adapters_;
};

TEST_F(ReplicaProcessTest, EveryKindIsKeptAsACopyThroughChangesPausesAndResynchronisation) {
  auto const dev = Kiv::make<I2cDevice>(Kiv::Name("eeprom"));
  auto const wp = Kiv::make<Gpo>(Kiv::Name("wp"));
  announce(*dev);
  announce(*wp);
  owners_ = {owner<Ucd9012Controller>("a", 1), owner<Ucd9032Controller>("b", 2),
             owner<PsocPowerController>("c", 3), owner<PsocPmbusController>("d", 4)};
  for (auto const& o : owners_) {
    o->kernelPanicEepromIs(dev);
    o->kernelPanicEepromWriteProtectIs(wp);
    announce(*o);
  }
  pump();
  EXPECT_EQ(copies(), owners());

  // Every scalar changes; rails and entries come and go.
  U8 n = 0;
  for (auto const& o : owners_) {
    ++n;
    o->hasWatchdogIs(true);
    o->isMainControllerIs(n % 2);
    o->reloadCauseSortKeyIs(100 + n);
    o->shutdownEnabledIs(false);
    o->pollingEnabledIs(false);
    o->inMainPowerDomainIs(true);
    o->kernelPanicEepromIs(nullptr);
    o->locationIs(Kiv::String8("rack " + std::to_string(n)));
    o->railDel(2);
    o->railIs(10 + n)->overrideVoutOvLimitIs(Units::Volts(n));
    o->causeDel(4);
    o->causeIs(20 + n, Cause(plxError, other, n));
    o->psocCauseIs(5, PsocCause(lower, n, false));
    o->pageFaultCauseDel(2);
    o->externalVoltageRailIs(7, ExternalVoltageRail(n, n));
  }
  pump();
  EXPECT_EQ(copies(), owners());

  // The copy stops reading: a full resend of many rails pauses in the
  // rail dump, and a long location in its pieces.
  auto const& big = owners_[1];
  for (U8 id = 30; id < 230; ++id)
    big->railIs(id);
  pump();
  stop();
  resync(adapters_[1]);
  bool railPause = false, locationPause = false;
  for (int i = 0; i < 200 && !railPause; ++i) {
    demux_->handleFlowOut();
    ep_.out->flush(1);
    railPause = adapters_[1]->flowOut()->resumeAttrId() == Ucd9012ControllerBase::railId;
  }
  EXPECT_TRUE(railPause);
  // Meanwhile a rail and a cause go on the owner.
  big->railDel(100);
  big->causeDel(22);
  command('G');
  pump();
  EXPECT_EQ(copies(), owners());

  stop();
  big->locationIs(Kiv::String8(std::string(40000, 'x')));
  for (int i = 0; i < 200 && !locationPause; ++i) {
    demux_->handleFlowOut();
    ep_.out->flush(1);
    auto const& fo = adapters_[1]->flowOut();
    locationPause = fo->resumeAttrId() == Ucd9012ControllerBase::locationId && fo->valueIter();
  }
  EXPECT_TRUE(locationPause);
  command('G');
  pump();
  EXPECT_EQ(copies(), owners());

  // Lost removals: the owners' adapters send nothing of these. A full
  // resynchronisation sweeps them off the copies.
  for (auto const& sa : adapters_)
    sa->kivFlagIs(SA::kSilenced, true);
  for (auto const& o : owners_) {
    o->railDel(1);
    o->causeDel(9);
    o->psocCauseDel(5);
    o->externalVoltageRailDel(7);
  }
  for (auto const& sa : adapters_)
    sa->kivFlagIs(SA::kSilenced, false);
  for (auto const& sa : adapters_)
    resync(sa);
  pump();
  EXPECT_EQ(copies(), owners());
  EXPECT_EQ(received_, 0u);
}

TEST_F(ReplicaProcessTest, ADirectoryIsKeptAsACopyMemberByMember) {
  auto const dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  fill(*dir->powerControllerIs("p1", SmbusDeviceId(0x11)), "p1");
  fill(*dir->powerControllerIs("p2", SmbusDeviceId(0x12)), "p2");
  fill(*dir->ucd9032PowerControllerIs("u1", SmbusDeviceId(0x21)), "u1");
  fill(*dir->psocPowerControllerIs("s1", SmbusDeviceId(0x31)), "s1");
  announce(*dir);
  pump();
  EXPECT_EQ(copies(), owners());

  // A member added, one re-created with another device id.
  fill(*dir->psocPowerControllerIs("s2", SmbusDeviceId(0x32)), "s2");
  dir->ucd9032PowerControllerDel("u1");
  fill(*dir->ucd9032PowerControllerIs("u1", SmbusDeviceId(0x29)), "u1");
  pump();
  EXPECT_EQ(copies(), owners());

  // Many members and a reader that stops: a full resend pauses in the
  // member dump, and a member goes meanwhile.
  for (int i = 0; i < 150; ++i)
    dir->powerControllerIs(Kiv::Name("m" + std::to_string(i)), SmbusDeviceId(U8(i)));
  pump();
  stop();
  resync(adapters_[0]);
  bool paused = false;
  for (int i = 0; i < 200 && !paused; ++i) {
    demux_->handleFlowOut();
    ep_.out->flush(1);
    auto const& fo = adapters_[0]->flowOut();
    paused = fo->resumeAttrId() == Ucd9012ControllerDir::powerControllerId && fo->bookmark();
  }
  EXPECT_TRUE(paused);
  dir->powerControllerDel("m149");
  dir->powerControllerDel("p1");
  command('G');
  pump();
  EXPECT_EQ(copies(), owners());

  // Lost removals, then a full resynchronisation: the copy ends equal.
  adapters_[0]->kivFlagIs(SA::kSilenced, true);
  dir->psocPowerControllerDel("s2");
  for (int i = 0; i < 20; ++i)
    dir->powerControllerDel(Kiv::Name("m" + std::to_string(i)));
  adapters_[0]->kivFlagIs(SA::kSilenced, false);
  resync(adapters_[0]);
  pump();
  EXPECT_EQ(copies(), owners());
  EXPECT_EQ(received_, 0u);
}

} // namespace
