// Replication between two processes: an owner streams a directory of
// controllers through the attribute log over a socket pair, a replica in
// another process keeps a live copy of it, and both print the model to
// show they hold the same. Run with --quiet to count what the replica was
// told instead of printing it.
#include <Inventory/Cause.h>
#include <Inventory/Ucd9012ControllerDir.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/NboAttrLogConnection.h>
#include <Kiv/Text.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::Ptr;

constexpr Kiv::U32 kCapacity = 8192; // small, so that flow control has work to do
constexpr Kiv::U32 kMaxMessage = 1024;
// Bounds the flush of a write-update, and the owner's wait for it in steps of 5 ms: 10000 / 5
// gives at most 2000 passes.
constexpr int kWaitMs = 10000;

// ---- the model as text: one line per entity, sorted

std::string text(Kiv::String8 const& s) { return std::string(s.view()); }
std::string volts(Units::Volts v) {
  std::ostringstream os;
  os << v.value();
  return os.str();
}

// Adds one line for the controller and one per rail. A rail line repeats the controller's full
// name, so it still tells whose rail it is once sorting has moved it away from its controller.
void controllerLines(Ucd9012ControllerBase& c, std::vector<std::string>& lines) {
  // Prints a referenced entity by name, or None when the pointer is null, because addresses could
  // not be compared between two processes.
  auto ref = [](auto const& p) { return p ? text(Kiv::valueToStrep(p->name())) : "None"; };
  std::ostringstream os;
  os << text(c.fwkType()->fullName().string()) << ' ' << c.fullName().view()
     << " deviceId=" << text(Hardware::valueToStrep(c.deviceId()))
     << " hasWatchdog=" << text(Kiv::valueToStrep(c.hasWatchdog()))
     << " isMainController=" << text(Kiv::valueToStrep(c.isMainController()))
     << " location=" << text(Kiv::valueToStrep(c.location()))
     << " kernelPanicEeprom=" << ref(c.kernelPanicEeprom())
     << " reloadCauseSortKey=" << c.reloadCauseSortKey()
     << " shutdownEnabled=" << text(Kiv::valueToStrep(c.shutdownEnabled()))
     << " pollingEnabled=" << text(Kiv::valueToStrep(c.pollingEnabled()))
     << " inMainPowerDomain=" << text(Kiv::valueToStrep(c.inMainPowerDomain()));
  for (auto const& e : c.externalVoltageRailMap())
    os << " externalVoltageRail[" << e.key() << "]=" << text(valueToStrep(e.value()));
  for (auto const& e : c.causeMap())
    os << " cause[" << e.key() << "]=" << text(valueToStrep(e.value()));
  for (auto const& e : c.psocCauseMap())
    os << " psocCause[" << e.key() << "]=" << text(valueToStrep(e.value()));
  for (auto const& e : c.pageFaultCauseMap())
    os << " pageFaultCause[" << e.key() << "]=" << text(valueToStrep(e.value()));
  lines.push_back(os.str());
  for (auto const& r : c.railMap())
    lines.push_back("Inventory::VoltageRail " + c.fullName().str() + "/" + text(r.name().string()) +
                    " overrideVoutUvLimit=" + volts(r.overrideVoutUvLimit()) +
                    " overrideVoutOvLimit=" + volts(r.overrideVoutOvLimit()) +
                    " overridePowerGoodOff=" + volts(r.overridePowerGoodOff()));
}

std::vector<std::string> modelLines(Ucd9012ControllerDir& dir) {
  std::vector<std::string> lines{"Inventory::Ucd9012ControllerDir " + dir.fullName().str()};
  auto members = [&](auto const& map) {
    // The maps hand out const members while controllerLines takes a plain reference, so the cast
    // strips the const and keeps each map's own member type.
    for (auto const& m : map)
      controllerLines(const_cast<std::remove_cvref_t<decltype(m)>&>(m), lines);
  };
  members(dir.powerControllerMap());
  members(dir.ucd9032PowerControllerMap());
  members(dir.psocPowerControllerMap());
  // The owner compares both models as one string, so the order must come from the text alone and
  // not from how each process walks its collections.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// ---- pipes between the two processes

bool readAll(int fd, void* to, std::size_t n) {
  auto* p = static_cast<char*>(to);
  while (n) {
    ssize_t const got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Loops over short writes as readAll does over short reads, but gives up without telling the
// caller when write fails.
void writeAll(int fd, void const* from, std::size_t n) {
  auto const* p = static_cast<char const*>(from);
  while (n) {
    ssize_t const put = write(fd, p, n);
    if (put <= 0) return;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
}

// Sends a 4-byte length and then the characters. The length is in the machine's own byte order,
// which suits two processes forked from one program.
void writeText(int fd, std::string const& s) {
  Kiv::U32 const n = static_cast<Kiv::U32>(s.size());
  writeAll(fd, &n, sizeof n);
  writeAll(fd, s.data(), n);
}

std::string readText(int fd) {
  Kiv::U32 n = 0;
  // A closed pipe gives an empty text, the same as an empty text that was really sent.
  if (!readAll(fd, &n, sizeof n)) return {};
  std::string s(n, '\0');
  readAll(fd, s.data(), n);
  return s;
}

// ---- the replica

// Tells what the replica's copy of a controller hears.
class ControllerWatch : public Ucd9012ControllerBase::Notifiee {
public:
  explicit ControllerWatch(std::ostringstream& told) : told_(told) {}
  void onPollingEnabled() override { say("pollingEnabled"); }
  void onLocation() override { say("location"); }
  void onRail(Kiv::U8 id) override { say("rail " + std::to_string(id)); }
  void onCause(Kiv::U32 key) override { say("cause " + std::to_string(key)); }

private:
  // Each report ends in a newline, because the owner counts newlines to learn how many things the
  // replica was told.
  void say(std::string const& what) {
    told_ << "  " << component()->name() << ": " << what << '\n';
  }
  std::ostringstream& told_;
};

// Tells the replica's members as they come and go, and watches each.
class DirWatch : public Ucd9012ControllerDir::Notifiee {
public:
  explicit DirWatch(std::ostringstream& told) : told_(told) {}
  // The same callback serves arrival and removal: the lookup by name gives the member or null, and
  // member() tells the two apart by that.
  void onPowerController(Kiv::Name name) override {
    member(name, directory()->powerController(name));
  }
  void onUcd9032PowerController(Kiv::Name name) override {
    member(name, directory()->ucd9032PowerController(name));
  }
  void onPsocPowerController(Kiv::Name name) override {
    member(name, directory()->psocPowerController(name));
  }

  // Watches the members the copy was built with.
  void watchMembers() {
    // Names go out on one line without a newline, continuing the sentence replica() has begun;
    // replica() ends the line afterwards.
    auto each = [&](auto const& map) {
      for (auto const& m : map) {
        told_ << ' ' << m.name();
        watch(const_cast<std::remove_cvref_t<decltype(m)>*>(&m));
      }
    };
    each(directory()->powerControllerMap());
    each(directory()->ucd9032PowerControllerMap());
    each(directory()->psocPowerControllerMap());
  }

private:
  // Needs notifierIs to have been given a directory first, so watchMembers must come after it.
  Ucd9012ControllerDir* directory() const {
    return const_cast<Ucd9012ControllerDir*>(static_cast<Ucd9012ControllerDir const*>(notifier()));
  }
  void member(Kiv::Name const& name, Ptr<Ucd9012ControllerBase> const& c) {
    told_ << "  " << name << (c ? " added" : " removed") << '\n';
    if (c) watch(c);
  }
  void watch(Ptr<Ucd9012ControllerBase> const& c) {
    auto w = Kiv::make<ControllerWatch>(told_);
    w->isRegisteredNotifieeIs(true);
    w->notifierIs(c);
    watches_.push_back(w);
  }
  std::ostringstream& told_;
  // Entries are only added: the watch of a removed member stays here until the DirWatch itself
  // goes.
  std::vector<Ptr<ControllerWatch>> watches_;
};

// Applies whatever the owner streams and answers its commands: 'S' stop
// reading, 'G' go on, 'W' change the copy (a write-update to the owner),
// 'D' print the copy's model.
int replica(int sock, int cmd, int result, Kiv::EntityId dirId) {
  auto ep = Kiv::NboAttrLog::fdConnection(sock, sock, "owner", kCapacity, kMaxMessage);
  Ptr<Kiv::NboAttrLog::Demuxer> const demux = Kiv::NboAttrLog::Demuxer::demuxerIs(ep.in, ep.out);
  // Declared before the watch, which refers to it, so that it is destroyed after it.
  std::ostringstream told;
  Ptr<DirWatch> watch;
  Ucd9012ControllerDir* copy = nullptr;
  bool reading = true;
  for (;;) {
    pollfd p{cmd, POLLIN, 0};
    // While reading, the poll returns at once so that commands never hold up the log. While paused
    // it waits up to 10 ms, which keeps the loop from spinning.
    if (poll(&p, 1, reading ? 0 : 10) > 0) {
      char c = 'Q';
      if (!readAll(cmd, &c, 1) || c == 'Q') break;
      if (c == 'S') reading = false;
      if (c == 'G') reading = true;
      // The answer goes out after the flag has changed, so an owner that has seen it knows the
      // replica has stopped or resumed.
      if (c == 'S' || c == 'G') writeAll(result, &c, 1);
      if (c == 'W' && copy) {
        // A change made on the copy goes back to the owner.
        copy->powerController("p2")->reloadCauseSortKeyIs(42);
        // Flushed before the acknowledgement, so the owner starts waiting for the change when it
        // has been sent rather than merely queued.
        ep.out->flush(kWaitMs);
        writeAll(result, &c, 1);
      }
      if (c == 'D') {
        // Applies messages until 50 ms pass without a new one, so the report covers what the owner
        // sent just before its command.
        while (ep.in->awaitMessage(50))
          demux->handleInput();
        if (!copy) {
          // The copy the root record built: watched from now on.
          Ptr<Kiv::StreamAdapter> const a = demux->reactor(dirId);
          // Stays null when the root record has not arrived or the entity is no directory; the
          // next 'D' then tries again.
          copy = a ? dynamic_cast<Ucd9012ControllerDir*>(a->kivNotifierEntity()) : nullptr;
          if (copy) {
            told << "  directory " << copy->name() << " built from its root record, holding";
            watch = Kiv::make<DirWatch>(told);
            watch->isRegisteredNotifieeIs(true);
            watch->notifierIs(copy);
            watch->watchMembers();
            told << '\n';
          }
        }
        std::string lines;
        if (copy)
          for (auto const& l : modelLines(*copy))
            lines += l + '\n';
        // Both texts are sent even when empty, in this order, because the owner reads exactly two
        // for every 'D'.
        writeText(result, told.str());
        writeText(result, lines);
        // Emptied so that the next report holds only what is heard from here on.
        told.str("");
      }
    }
    // Skipping the rest leaves the log unread, which lets the buffers fill and makes the owner's
    // sending stall.
    if (!reading) continue;
    ep.in->awaitMessage(5);
    demux->handleInput();
    demux->handleFlowOut();
    ep.out->flush();
  }
  // Detached while the copy and the text stream still exist, before the demuxer is given up.
  if (watch) watch->notifierIs(nullptr);
  Kiv::NboAttrLog::demuxDel(ep.in.ptr());
  return 0;
}

// ---- the owner

template <class K> void fill(K& c, int n) {
  for (Kiv::U8 id = 1; id <= 4; ++id) {
    auto r = c.railIs(id);
    r->overrideVoutUvLimitIs(Units::Volts(0.9 * id));
    r->overrideVoutOvLimitIs(Units::Volts(1.1 * id));
  }
  c.causeIs(1, Cause(powerLoss, gpio, Kiv::U32(n)));
  c.causeIs(2, Cause(watchdog, mon, Kiv::U32(n + 1)));
  c.psocCauseIs(1, PsocCause(overTemp, Kiv::U16(n), true));
  c.pageFaultCauseIs(3, PageFaultCause(cpu, Kiv::U32(n), 0xff00));
  c.externalVoltageRailIs(5, ExternalVoltageRail(Kiv::U8(n), 2));
  // With n = 1 this is 8 + 2000 = 2008 characters, nearly twice kMaxMessage, so the stream also
  // has to carry a text larger than that limit.
  c.locationIs(Kiv::String8("rack " + std::to_string(n) + ", " + std::string(2000, '.')));
}

struct Owner {
  Kiv::NboAttrLog::Endpoint ep;
  Ptr<Kiv::NboAttrLog::Demuxer> demux;
  int cmd, result;

  // With ack, returns only after the replica has answered. 'D' goes without it, since its answer
  // is two texts that the caller must read itself.
  void command(char c, bool ack) {
    writeAll(cmd, &c, 1);
    char back;
    if (ack) readAll(result, &back, 1);
  }
  // Passes until nothing is left to send and all is on its way.
  void pump() {
    // The bound makes this return even if the replica never drains the log.
    for (int i = 0; i < 10000; ++i) {
      demux->handleFlowOut();
      demux->handleInput();
      // Both conditions are needed: the output can be flushed empty while a paused resend still
      // has records to write.
      if (ep.out->flush(5) && !demux->flowOutPending()) return;
    }
  }
};

// Drives the whole demonstration: each step changes the model, then asks the replica what it
// heard. Returns 0 when the final models are equal and 1 when they differ.
int owner(bool quiet, Ptr<Ucd9012ControllerDir> const& dir,
          Ptr<Kiv::Entity::KivNboAttrLogSa> const& sa, Owner& o) {
  int const result = o.result;
  auto step = [&](char const* what) {
    // Commands travel through their own pipe and could overtake the log, so the log is sent out
    // before the report is asked for.
    o.pump();
    o.command('D', false);
    std::string const told = readText(result);
    // Must be read even though it is dropped, or the next readText would return this model in
    // place of the next report.
    readText(result); // the model; compared at the end
    int const n = static_cast<int>(std::count(told.begin(), told.end(), '\n'));
    std::cout << what << ": the replica was told " << n << " thing" << (n == 1 ? "" : "s")
              << (quiet || !n ? "\n" : ":\n");
    if (quiet) return;
    // A few lines each; the rest counted.
    std::istringstream lines(told);
    std::string line;
    for (int shown = 0; std::getline(lines, line); ++shown) {
      // With 20 reports, eight are printed and the last line says 12 more.
      if (shown == 8) {
        std::cout << "  ... and " << n - shown << " more\n";
        break;
      }
      std::cout << line << '\n';
    }
  };

  sa->doSerializeOrphan();
  step("streamed the directory");

  auto p2 = dir->powerController("p2");
  p2->pollingEnabledIs(false);
  p2->locationIs("rack 9");
  // fill made rails 1 to 4, so rail 8 is a new one, while rail 1 below is removed. Causes 7 and 1
  // do the same for the cause map.
  p2->railIs(8)->overrideVoutUvLimitIs(Units::Volts(4.5));
  p2->railDel(1);
  p2->causeIs(7, Cause(plxError, other, 3));
  p2->causeDel(1);
  step("changed scalars, rails and causes");

  dir->psocPowerControllerDel("s1");
  dir->ucd9032PowerControllerDel("u1");
  fill(*dir->ucd9032PowerControllerIs("u1", SmbusDeviceId(0x29)), 6);
  step("removed a member, re-created another with a new device id");

  o.command('W', true);
  // The acknowledgement only says the change was sent; it reaches p2 when handleInput applies it
  // here. The loop ends at the value 42 or when the time is up.
  for (int i = 0; i < kWaitMs / 5 && p2->reloadCauseSortKey() != 42; ++i) {
    o.ep.in->awaitMessage(5);
    o.demux->handleInput();
  }
  std::cout << "a write-update from the replica set p2's reloadCauseSortKey to "
            << p2->reloadCauseSortKey() << " on the owner\n";

  // The replica stops reading: a full resend of many members pauses, and
  // resumes where it stopped once the replica reads again.
  for (int i = 0; i < 40; ++i)
    dir->powerControllerIs(Kiv::Name("spare" + std::to_string(i)), SmbusDeviceId(0x50));
  // The new members are sent out first, so that what fills the buffer afterwards is the resend.
  o.pump();
  // Waits for the answer, since a replica still reading would drain the buffer and the resend
  // might never pause.
  o.command('S', true);
  o.demux->createFlowOut(sa, Kiv::ConnectDesc(Kiv::EntityUriPath(""), Kiv::EntityUriPath("")),
                         false, 0);
  int pauses = 0;
  for (int i = 0; i < 50; ++i) {
    o.demux->handleFlowOut();
    o.ep.out->flush(1);
    // Counts a pass as paused when the resend cannot continue although output is still pending.
    if (!sa->continueFlowOut() && o.demux->flowOutPending()) ++pauses;
  }
  // Removed while the resend is under way, so the final comparison also shows whether the replica
  // ends up without it.
  dir->powerControllerDel("spare7"); // meanwhile
  o.command('G', true);
  std::cout << "a full resend met a full buffer: " << pauses << " passes paused\n";
  step("the resend resumed and finished");

  o.command('D', false);
  // The report comes first and is dropped; the model follows it.
  readText(result);
  std::string const copy = readText(result);
  std::string mine;
  for (auto const& l : modelLines(*dir))
    mine += l + '\n';
  if (copy == mine) {
    std::cout << "replica matches owner: " << std::count(mine.begin(), mine.end(), '\n')
              << " entities\n";
    return 0;
  }
  std::istringstream a(mine), b(copy);
  std::string la, lb;
  // Both texts are sorted, so walking them side by side stops at the first pair of lines that
  // differ.
  while (std::getline(a, la) && std::getline(b, lb) && la == lb) {}
  std::cout << "replica differs from owner:\n  owner:   " << la << "\n  replica: " << lb << '\n';
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  bool const quiet = argc > 1 && std::strcmp(argv[1], "--quiet") == 0;
  // sv carries the log in both directions, cmd the owner's commands and res the replica's answers.
  // Commands have their own pipe so that they arrive even while the log stands still.
  int sv[2], cmd[2], res[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || pipe(cmd) != 0 || pipe(res) != 0) {
    std::perror("pelmora_replicate");
    return 2;
  }
  int const small = 4096;
  // A small send buffer on the owner's side lets the kernel absorb little, so a replica that stops
  // reading is soon felt.
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::cout.flush();
  // Forked before any model is built, so whatever the replica shows later can only have come
  // through the log.
  pid_t const child = fork();
  if (child < 0) {
    std::perror("pelmora_replicate");
    return 2;
  }
  if (child == 0) {
    close(sv[0]);
    // Without this the replica would hold a write end of its own command pipe and never see it
    // close when the owner goes away.
    close(cmd[1]);
    close(res[0]);
    Kiv::EntityId dirId = 0;
    // Blocks until the owner has attached its directory to the log and sent the id.
    readAll(cmd[0], &dirId, sizeof dirId); // which entity is the directory
    // _exit skips the exit handlers and buffered output inherited from the parent.
    _exit(replica(sv[1], cmd[0], res[1], dirId));
  }
  close(sv[1]);
  close(cmd[0]);
  // With the parent's copy closed, a replica that dies ends the pipe, and readText returns instead
  // of waiting forever.
  close(res[1]);

  // The owner's model.
  auto const dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  fill(*dir->powerControllerIs("p1", SmbusDeviceId(0x11)), 1);
  fill(*dir->powerControllerIs("p2", SmbusDeviceId(0x12)), 2);
  fill(*dir->ucd9032PowerControllerIs("u1", SmbusDeviceId(0x21)), 3);
  fill(*dir->psocPowerControllerIs("s1", SmbusDeviceId(0x31)), 4);
  int status = 0;
  {
    Owner o{Kiv::NboAttrLog::fdConnection(sv[0], sv[0], "replica", kCapacity, kMaxMessage), nullptr,
            cmd[1], res[0]};
    // Set in a second step because the demuxer is made from the endpoint's two halves.
    o.demux = Kiv::NboAttrLog::Demuxer::demuxerIs(o.ep.in, o.ep.out);
    // Attached to the log; its root record goes out first.
    Ptr<Kiv::Entity::KivNboAttrLogSa> const sa = dir->kivNboAttrLogSaIs(0, 0, o.ep.out, nullptr);
    Kiv::EntityId const id = sa->entityId();
    writeAll(cmd[1], &id, sizeof id);
    status = owner(quiet, dir, sa, o);
    char const q = 'Q';
    // Must precede waitpid, since the replica leaves its loop only on this command or a closed
    // pipe.
    writeAll(cmd[1], &q, 1);
    Kiv::NboAttrLog::demuxDel(o.ep.in.ptr());
  }
  int childStatus = 0;
  waitpid(child, &childStatus, 0);
  // A mismatch found by the owner takes precedence; otherwise the replica's exit status counts, or
  // 1 if it did not exit normally.
  return status != 0 ? status : (WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 1);
}
