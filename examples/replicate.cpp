// Replication between two processes: an owner streams a directory of
// controllers through the attribute log to a replica in another process,
// which connects to the owner's socket and keeps a live copy; both print
// the model to show they hold the same. When the replica's input reports an
// error, or ends before the copy is synchronised, the copy is incomplete:
// the replica connects again, and the owner sends everything to the new
// connection, as it did to the first. Run with --quiet to count what the
// replica was told instead of printing it.
#include <Inventory/Cause.h>
#include <Inventory/Ucd9012ControllerDir.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Kiv/Demuxer.h>
#include <Kiv/NboAttrLogConnection.h>
#include <Kiv/Text.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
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
using Kiv::NboAttrLog::Demuxer;
using Clock = std::chrono::steady_clock;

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

// ---- the command pipes between the two processes
//
// A read or write that a signal interrupts (EINTR) is tried again; false
// once the other process has gone.

bool readAll(int fd, void* to, std::size_t n) {
  auto* p = static_cast<char*>(to);
  while (n) {
    ssize_t const got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int fd, void const* from, std::size_t n) {
  auto const* p = static_cast<char const*>(from);
  while (n) {
    ssize_t const put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool writeText(int fd, std::string const& s) {
  Kiv::U32 const n = static_cast<Kiv::U32>(s.size());
  return writeAll(fd, &n, sizeof n) && writeAll(fd, s.data(), n);
}

bool readText(int fd, std::string& s) {
  Kiv::U32 n = 0;
  if (!readAll(fd, &n, sizeof n)) return false;
  s.assign(n, '\0');
  return readAll(fd, s.data(), n);
}

// True once `fd` can be read without waiting (or has closed).
bool readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0;
}

// ---- the owner's socket, which the replica connects to

struct Address {
  sockaddr_un at{};
  socklen_t size = 0;
};

// A name in Linux's abstract namespace: no file to clean up.
Address addressOf(pid_t owner) {
  Address a;
  a.at.sun_family = AF_UNIX;
  int const n = std::snprintf(a.at.sun_path + 1, sizeof a.at.sun_path - 1, "pelmora_replicate.%d",
                              int(owner));
  a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return a;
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

// The replica's connection to the owner and the copy it keeps. The copy is
// the directory the owner's root record builds; the demultiplexer's hook
// hands it over.
class Replica {
public:
  explicit Replica(Address const& owner) : owner_(owner) { connect(); }
  ~Replica() { disconnect(); }

  Ptr<Ucd9012ControllerDir> const& copy() const noexcept { return copy_; }
  std::ostringstream& told() noexcept { return told_; }

  // Applies what has arrived, waiting up to `timeoutMs` for it, and sends
  // what applying held back. An input that reports an error, or that ends,
  // leaves the copy behind the owner: connect again, and the owner sends
  // everything anew.
  void step(int timeoutMs) {
    if (!ep_.in && !connect()) return;
    ep_.in->awaitMessage(timeoutMs);
    try {
      demux_->handleInput();
    } catch (Kiv::Exception const& e) {
      // A record refused (skipped, or the framing broke): the copy lacks it.
      return reconnect(std::string("the input reported \"") + e.what() + '"');
    }
    if (ep_.in->ended()) {
      if (!ep_.in->inStep()) return reconnect("the input broke: " + text(ep_.in->fault()));
      if (demux_->state() != Demuxer::stateSynced)
        return reconnect("the input ended before the copy was synchronised");
      // Complete, but it would follow the owner no more.
      return reconnect("the owner closed the connection", false);
    }
    try {
      demux_->handleFlowOut();
      ep_.out->flush();
    } catch (Kiv::AttrLogSendException const& e) {
      reconnect(std::string("sending to the owner failed (\"") + e.what() + "\")");
    }
  }
  // Applies until the copy is synchronised and nothing more arrives.
  void settle() {
    for (auto const deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
         Clock::now() < deadline && !gaveUp_;) {
      bool const more = ep_.in && ep_.in->awaitMessage(50);
      step(0);
      if (!more && copy_ && demux_ && demux_->state() == Demuxer::stateSynced) return;
    }
  }
  // Starts watching a copy built since the last call.
  void watchNewCopy() {
    if (!copy_ || watch_) return;
    told_ << "  directory " << copy_->name() << " built from its root record, holding";
    watch_ = Kiv::make<DirWatch>(told_);
    watch_->isRegisteredNotifieeIs(true);
    watch_->notifierIs(copy_);
    watch_->watchMembers();
    told_ << '\n';
  }
  // A change made on the copy goes back to the owner.
  void change() {
    Ptr<Ucd9012Controller> const p2 = copy_ ? copy_->powerController("p2") : nullptr;
    if (!p2) return;
    p2->reloadCauseSortKeyIs(42);
    try {
      ep_.out->flush(kWaitMs);
    } catch (Kiv::AttrLogSendException const& e) {
      reconnect(std::string("sending to the owner failed (\"") + e.what() + "\")");
    }
  }
  bool gaveUp() const noexcept { return gaveUp_; }

private:
  bool connect() {
    if (gaveUp_) return false;
    int const s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The owner may be busy for a moment: a few tries.
    for (int tries = 0; s >= 0 && tries < 100; ++tries) {
      int const r = ::connect(s, reinterpret_cast<sockaddr const*>(&owner_.at), owner_.size);
      if (r == 0 || errno == EISCONN) {
        ep_ = Kiv::NboAttrLog::fdConnection(s, s, "owner", kCapacity, kMaxMessage);
        demux_ = Demuxer::demuxerIs(ep_.in, ep_.out);
        demux_->rootEntityHookIs([this](Ptr<Kiv::Entity> const& e) {
          if (auto d = Kiv::dynamicPtrCast<Ucd9012ControllerDir>(e)) copy_ = d;
        });
        return true;
      }
      if (errno != EINTR) usleep(10000);
    }
    if (s >= 0) close(s);
    std::cout << "replica: the owner cannot be reached: the copy stays incomplete" << std::endl;
    gaveUp_ = true;
    return false;
  }
  void disconnect() {
    if (watch_) watch_->notifierIs(nullptr);
    watch_ = nullptr;
    copy_ = nullptr;
    if (ep_.in) Kiv::NboAttrLog::demuxDel(ep_.in.ptr());
    demux_ = nullptr;
    ep_ = {};
  }
  void reconnect(std::string const& why, bool incomplete = true) {
    std::cout << "replica: " << why << (incomplete ? ": the copy is incomplete" : "")
              << "; it connects again and the owner sends everything anew" << std::endl;
    told_ << "  connected again: " << why << '\n';
    disconnect();
    connect();
  }

  Address const owner_;
  Kiv::NboAttrLog::Endpoint ep_;
  Ptr<Demuxer> demux_;
  Ptr<Ucd9012ControllerDir> copy_;
  Ptr<DirWatch> watch_;
  std::ostringstream told_;
  bool gaveUp_ = false;
};

// Applies whatever the owner streams and answers its commands: 'S' stop
// reading, 'G' go on, 'W' change the copy (a write-update to the owner),
// 'D' print the copy's model, 'Q' quit.
int replica(Address const& owner, int cmd, int result) {
  Replica r(owner);
  bool reading = true;
  for (;;) {
    if (readable(cmd, reading ? 0 : 10)) {
      char c = 'Q';
      if (!readAll(cmd, &c, 1) || c == 'Q') break;
      if (c == 'S') reading = false;
      if (c == 'G') reading = true;
      if (c == 'W') r.change();
      if (c == 'D') {
        r.settle();
        r.watchNewCopy();
        std::string lines;
        if (r.copy())
          for (auto const& l : modelLines(*r.copy()))
            lines += l + '\n';
        writeText(result, r.told().str());
        writeText(result, lines);
        r.told().str("");
        continue;
      }
      writeAll(result, &c, 1);
    }
    if (reading) r.step(5);
  }
  return r.gaveUp() ? 1 : 0;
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

// The owner's directory, the socket replicas connect to, the connection of
// the one replica, and the command pipes to the replica's process.
struct Owner {
  Ptr<Ucd9012ControllerDir> dir;
  int listener, cmd, result;
  Kiv::NboAttrLog::Endpoint ep;
  Ptr<Demuxer> demux;
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa; // the directory's adapter on the connection

  // A replica that connects, first or again, gets everything: the
  // directory is attached to the new connection and announced on it, its
  // root record first, as the replica's copy is built anew.
  void accept(int timeoutMs) {
    if (!readable(listener, timeoutMs)) return;
    int const s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return;
    drop();
    int const small = 4096;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ep = Kiv::NboAttrLog::fdConnection(s, s, "replica", kCapacity, kMaxMessage);
    demux = Demuxer::demuxerIs(ep.in, ep.out);
    sa = dir->kivNboAttrLogSaIs(0, 0, ep.out, nullptr);
    sa->doSerializeOrphan();
  }
  void drop() {
    if (ep.in) Kiv::NboAttrLog::demuxDel(ep.in.ptr());
    sa = nullptr;
    demux = nullptr;
    ep = {};
  }
  // One round: a replica connecting is taken in, a pass sends what waits,
  // the replica's write-updates are applied. A connection whose input
  // broke or ended is dropped: the replica connects again. True when
  // nothing is left to send and all is on its way.
  bool round(int timeoutMs) {
    accept(ep.in ? 0 : timeoutMs);
    if (!ep.in) return false;
    try {
      demux->handleFlowOut();
      demux->handleInput();
      if (!ep.in->ended()) return ep.out->flush(timeoutMs) && !demux->flowOutPending();
    } catch (Kiv::AttrLogSendException const& e) {
      // Nothing sent from now on would arrive: the replica connects again.
      std::cout << "owner: sending to the replica failed (\"" << e.what()
                << "\"); the connection is dropped" << std::endl;
    } catch (Kiv::Exception const& e) {
      std::cout << "owner: the input from the replica reported \"" << e.what()
                << "\": the replica's changes may be lost; the connection is dropped" << std::endl;
    }
    drop();
    return false;
  }
  // Rounds until nothing is left to send and all is on its way.
  void pump() {
    for (int i = 0; i < 10000; ++i)
      if (round(5)) return;
  }
  // Rounds until the replica answers; false when it has gone or took too long.
  bool command(char c) {
    if (!writeAll(cmd, &c, 1)) return false;
    for (auto const deadline = Clock::now() + std::chrono::milliseconds(2 * kWaitMs);
         Clock::now() < deadline;)
      if (readable(result, 0))
        return true;
      else
        round(5);
    return false;
  }
};

int owner(bool quiet, Owner& o) {
  bool answered = true;
  auto model = [&](std::string& told, std::string& lines) {
    answered = answered && o.command('D') && readText(o.result, told) && readText(o.result, lines);
    return answered;
  };
  auto step = [&](char const* what) {
    o.pump();
    std::string told, lines;
    if (!model(told, lines)) return;
    int const n = static_cast<int>(std::count(told.begin(), told.end(), '\n'));
    std::cout << what << ": the replica was told " << n << " thing" << (n == 1 ? "" : "s")
              << (quiet || !n ? "\n" : ":\n");
    if (quiet) return;
    // A few lines each; the rest counted.
    std::istringstream each(told);
    std::string line;
    for (int shown = 0; std::getline(each, line); ++shown) {
      if (shown == 8) {
        std::cout << "  ... and " << n - shown << " more\n";
        break;
      }
      std::cout << line << '\n';
    }
  };
  auto ack = [&](char c) {
    char back = 0;
    answered = answered && o.command(c) && readAll(o.result, &back, 1);
  };
  Ucd9012ControllerDir& dir = *o.dir;

  o.accept(kWaitMs); // the replica connects; the directory goes out
  step("streamed the directory");

  auto p2 = dir.powerController("p2");
  p2->pollingEnabledIs(false);
  p2->locationIs("rack 9");
  p2->railIs(8)->overrideVoutUvLimitIs(Units::Volts(4.5));
  p2->railDel(1);
  p2->causeIs(7, Cause(plxError, other, 3));
  p2->causeDel(1);
  step("changed scalars, rails and causes");

  dir.psocPowerControllerDel("s1");
  dir.ucd9032PowerControllerDel("u1");
  fill(*dir.ucd9032PowerControllerIs("u1", SmbusDeviceId(0x29)), 6);
  step("removed a member, re-created another with a new device id");

  // Lost if the connection is, with the rest of the replica's changes.
  ack('W');
  for (auto const deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
       Clock::now() < deadline && p2->reloadCauseSortKey() != 42 && o.ep.in;)
    o.round(5);
  if (p2->reloadCauseSortKey() == 42)
    std::cout << "a write-update from the replica set p2's reloadCauseSortKey to 42 on the owner\n";
  else
    std::cout << "the replica's write-update of p2's reloadCauseSortKey did not arrive\n";

  // The replica stops reading: a full resend of many members pauses, and
  // resumes where it stopped once the replica reads again.
  for (int i = 0; i < 40; ++i)
    dir.powerControllerIs(Kiv::Name("spare" + std::to_string(i)), SmbusDeviceId(0x50));
  o.pump();
  ack('S');
  int pauses = 0;
  if (o.sa) {
    o.demux->createFlowOut(o.sa, Kiv::ConnectDesc(Kiv::EntityUriPath(""), Kiv::EntityUriPath("")),
                           false, 0);
    for (int i = 0; i < 50 && o.sa; ++i) {
      try {
        o.demux->handleFlowOut();
        o.ep.out->flush(1);
      } catch (Kiv::AttrLogSendException const&) {
        o.drop(); // the replica went: it connects again and gets everything
        break;
      }
      if (!o.sa->continueFlowOut() && o.demux->flowOutPending()) ++pauses;
    }
  }
  dir.powerControllerDel("spare7"); // meanwhile
  ack('G');
  std::cout << "a full resend met a full buffer: " << pauses << " passes paused\n";
  step("the resend resumed and finished");

  o.pump();
  std::string told, copy;
  if (!model(told, copy)) {
    std::cout << "the replica did not answer\n";
    return 1;
  }
  std::string mine;
  for (auto const& l : modelLines(dir))
    mine += l + '\n';
  if (copy == mine) {
    std::cout << "replica matches owner: " << std::count(mine.begin(), mine.end(), '\n')
              << " entities\n";
    return 0;
  }
  std::istringstream a(mine), b(copy);
  std::string la, lb;
  while (std::getline(a, la) && std::getline(b, lb) && la == lb) {}
  std::cout << "replica differs from owner:\n  owner:   " << la << "\n  replica: " << lb << '\n';
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  bool const quiet = argc > 1 && std::strcmp(argv[1], "--quiet") == 0;
  // A write to a pipe whose reader has gone fails instead of ending the
  // process: each side sees the other go.
  std::signal(SIGPIPE, SIG_IGN);
  Address const address = addressOf(getpid());
  int const listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int cmd[2], res[2];
  if (listener < 0 ||
      bind(listener, reinterpret_cast<sockaddr const*>(&address.at), address.size) != 0 ||
      listen(listener, 4) != 0 || pipe(cmd) != 0 || pipe(res) != 0) {
    std::perror("pelmora_replicate");
    return 2;
  }
  std::cout.flush();
  pid_t const child = fork();
  if (child < 0) {
    std::perror("pelmora_replicate");
    return 2;
  }
  if (child == 0) {
    close(listener);
    close(cmd[1]);
    close(res[0]);
    _exit(replica(address, cmd[0], res[1]));
  }
  close(cmd[0]);
  close(res[1]);

  // The owner's model.
  auto const dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  fill(*dir->powerControllerIs("p1", SmbusDeviceId(0x11)), 1);
  fill(*dir->powerControllerIs("p2", SmbusDeviceId(0x12)), 2);
  fill(*dir->ucd9032PowerControllerIs("u1", SmbusDeviceId(0x21)), 3);
  fill(*dir->psocPowerControllerIs("s1", SmbusDeviceId(0x31)), 4);
  Owner o{dir, listener, cmd[1], res[0], {}, nullptr, nullptr};
  int const status = owner(quiet, o);
  // The connection stays until the replica has gone: it sees 'Q', not an
  // ended input.
  char const q = 'Q';
  writeAll(cmd[1], &q, 1);
  int childStatus = 0;
  while (waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {}
  o.drop();
  close(listener);
  return status != 0 ? status : (WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 1);
}
