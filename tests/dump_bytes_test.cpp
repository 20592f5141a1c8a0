// The bytes of a full send as the peer reads them, pinned: a directory with
// a member of each kind, rails, texts, references and value entries, and a
// controller streamed by itself, sent whole, sent through a small buffer
// that pauses the send and resumes it, and sent under flow control. The
// records, the passes that wrote them and every value byte must stay as
// they are; only the entity ids, drawn anew in each process, are written
// as the order in which they first appear.
#include "LogLink.h"

#include <Inventory/Devices.h>
#include <Inventory/Types.h>
#include <Inventory/Ucd9012ControllerDirKivNboAttrLogSa.h>
#include <Inventory/Ucd9012ControllerKivNboAttrLogSa.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Inventory;
using Hardware::SmbusDeviceId;
using Kiv::EntityId;
using Kiv::Ptr;
using Kiv::U32;
using Kiv::U8;
using logtest::Link;

struct Record {
  Kiv::NboAttrLog::MsgHeader header;
  std::vector<U8> value;
};

// What the model holds: the entities a send reaches.
struct Model {
  Model() {
    auto m = dir->powerControllerIs("m", SmbusDeviceId(0x12));
    m->descriptionIs(Kiv::String8(std::string(3000, 'd')));
    m->modelNameIs("ucd9012");
    m->uNumIs(7);
    m->writeDelayIs(Hardware::SmbusDelay(3));
    m->bug30005ExtraDelaysIs(true);
    m->autoStartPowerProgramIs(true);
    for (U8 id : {1, 4, 9}) {
      auto r = m->railIs(id);
      r->overrideVoutUvLimitIs(Units::Volts(id + 0.5));
      r->overrideVoutOvLimitIs(Units::Volts(id + 1.25));
      r->expectedVoltageIs(Units::Volts(id + 1.0));
      r->maxMarginHighPercentIs(U8(id + 10));
    }
    m->causeIs(4, Cause(watchdog, gpio, 7));
    Cause remote(systemWatchdog, mon, 8);
    remote.isRemoteIs(true);
    m->causeIs(9, remote);
    m->psocCauseIs(1, PsocCause(fansMissing, 3, true));
    m->pageFaultCauseIs(2, PageFaultCause(cpu, 5, 0xff00));
    m->externalVoltageRailIs(7, ExternalVoltageRail(3, 9));
    m->locationIs(Kiv::String8(std::string(300, 'L')));
    m->kernelPanicEepromIs(eeprom);
    m->kernelPanicEepromWriteProtectIs(gpo);
    m->reloadCauseSortKeyIs(0x01020304);
    m->hasWatchdogIs(true);
    m->pollingEnabledIs(false);
    auto u = dir->ucd9032PowerControllerIs("u", SmbusDeviceId(0x21));
    u->railIs(2)->overridePowerGoodOffIs(Units::Volts(0.75));
    u->locationIs("");
    dir->psocPowerControllerIs("s", SmbusDeviceId(0x31))->isMainControllerIs(true);
    dir->psocPowerControllerIs("t", SmbusDeviceId(0x32));
    for (U8 id : {0, 3})
      pmbus->railIs(id)->descriptionIs("rail " + std::to_string(id));
    pmbus->inMainPowerDomainIs(true);
    pmbus->shutdownEnabledIs(false);
  }

  Ptr<I2cDevice> eeprom = Kiv::make<I2cDevice>(Kiv::Name("eeprom"));
  Ptr<Gpo> gpo = Kiv::make<Gpo>(Kiv::Name("wp"));
  Ptr<Ucd9012ControllerDir> dir = ucd9012ControllerDirFactory(Kiv::Name("shelf"));
  Ptr<PsocPmbusController> pmbus =
      Kiv::make<PsocPmbusController>(Kiv::Name("pmbus"), SmbusDeviceId(0x40));
};

// Announces the model on side a with adapter flags `bits` and lets side a
// send until it has nothing left, side b reading everything after each
// pass. The records in the order read, each pass's after a line of its own.
std::string sent(Link& link, Model const& model, Kiv::StreamAdapter::Kiv_BitSet bits) {
  std::vector<std::vector<Record>> passes(1);
  auto const read = [&] {
    while (link.b.in->hasMessage()) {
      Record r;
      r.header = link.b.in->nextHeader();
      while (link.b.in->remaining())
        r.value.push_back(link.b.in->nextU8());
      passes.back().push_back(std::move(r));
    }
    link.b.in->messageDone();
  };
  for (Ptr<Kiv::Entity> e : {Ptr<Kiv::Entity>(model.eeprom), Ptr<Kiv::Entity>(model.gpo),
                             Ptr<Kiv::Entity>(model.dir), Ptr<Kiv::Entity>(model.pmbus)}) {
    e->kivNboAttrLogSaIs(bits, 0, link.a.out, nullptr)->doSerializeOrphan();
    read();
  }
  for (int pass = 0; pass < 1000; ++pass) {
    U32 const room = link.a.out->freeSpace();
    passes.emplace_back();
    link.demuxA()->handleFlowOut();
    read();
    if (passes.back().empty() && room == link.a.out->freeSpace() &&
        !link.demuxA()->flowOutPending())
      break;
  }
  // Every id a record names its entity by, in the order first written.
  std::map<EntityId, int> ids;
  for (auto const& p : passes)
    for (auto const& r : p)
      if (r.header.entityId != Kiv::StreamAdapter::kRootEntityId) ids.emplace(r.header.entityId, 0);
  int next = 0;
  auto const ordinal = [&](EntityId id) {
    int& n = ids.at(id);
    if (!n) n = ++next;
    return n;
  };
  std::ostringstream text;
  char b[8];
  for (std::size_t p = 0; p < passes.size(); ++p) {
    if (p) text << "pass\n";
    for (auto const& r : passes[p]) {
      auto const& h = r.header;
      if (h.entityId == Kiv::StreamAdapter::kRootEntityId)
        text << "root";
      else
        text << "e" << ordinal(h.entityId);
      text << " " << h.attributeId << " " << int(h.variableSize) << " " << h.fixedSize << " "
           << h.insertMark << " " << int(h.lastField) << " :";
      for (std::size_t i = 0; i < r.value.size(); ++i) {
        // An entity id in the value, as the same ordinal.
        if (i + 8 <= r.value.size()) {
          EntityId v = 0;
          for (std::size_t k = 0; k < 8; ++k)
            v = v << 8 | r.value[i + k];
          if (ids.count(v)) {
            text << " <e" << ordinal(v) << ">";
            i += 7;
            continue;
          }
        }
        std::snprintf(b, sizeof b, " %02x", r.value[i]);
        text << b;
      }
      text << "\n";
    }
  }
  return text.str();
}

// The pinned text of `name`, from the test data beside this file.
std::string pinned(std::string const& name) {
  std::ifstream in(std::string(PELMORA_TEST_DATA) + "/dump_bytes_" + name + ".txt");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void expectPinned(std::string const& name, std::string const& actual) {
  std::string const expected = pinned(name);
  if (actual == expected) return;
  // Where they part, and the whole text beside the build for a diff.
  std::istringstream e(expected), a(actual);
  std::string le, la;
  int line = 1;
  while (std::getline(e, le) && std::getline(a, la) && le == la)
    ++line;
  std::string const path = "dump_bytes_" + name + ".actual.txt";
  std::ofstream(path) << actual;
  ADD_FAILURE() << "the " << name << " send differs from line " << line << ":\n  pinned: " << le
                << "\n  sent:   " << la << "\n(the whole send is in " << path << ")";
}

TEST(DumpBytesTest, ASendWholeIsPinned) {
  Link link;
  Model const model;
  expectPinned("whole", sent(link, model, 0));
}

TEST(DumpBytesTest, ASendThatPausesForRoomAndResumesIsPinned) {
  Link link(1024, 256);
  Model const model;
  expectPinned("paused", sent(link, model, 0));
}

TEST(DumpBytesTest, AFlowControlledSendIsPinned) {
  Link link(1024, 256);
  Model const model;
  expectPinned("flow_controlled", sent(link, model, Kiv::StreamAdapter::kFlowControlled));
}

} // namespace
