// Loading the model library into a process, with the framework ready or not.
// Each case loads it afresh in a child process of its own.
#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>
#include <Kiv/Reactor.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Kiv::IntrospectionReactor;
using Kiv::KivType;

// The order matters: the first load test requires the bindings in this sequence, and Recorder
// waits for the last entry by name. The counts 13 and 14 in the tests depend on the length of this
// list.
char const* const kModelTypes[] = {
    "Inventory::CauseType",
    "Inventory::VoltageRail",
    "Inventory::ReloadCauses",
    "Inventory::Cause",
    "Inventory::PsocCause",
    "Inventory::PageFaultCause",
    "Inventory::ExternalVoltageRail",
    "Inventory::Ucd9012ControllerBase",
    "Inventory::Ucd9012Controller",
    "Inventory::Ucd9032Controller",
    "Inventory::PsocPowerController",
    "Inventory::PsocPmbusController",
    "Inventory::Ucd9012ControllerDir",
};

// Records the reactor's calls; can make the framework ready at the last
// binding, as if it became ready while the library loads.
struct Recorder : IntrospectionReactor::Tracer {
  void onCall(char const* op, Kiv::String8 const& subject) override {
    // The call is stored before the framework is made ready, because readyIs(true) can set off
    // further calls into this tracer, and those must stand after the binding in the list.
    calls.push_back(std::string(op) + " " + subject.str());
    if (readyAtLastBinding && calls.back() == "typeNodeIs Inventory::Ucd9012ControllerDir")
      IntrospectionReactor::global()->readyIs(true);
  }
  std::vector<std::string> calls;
  bool readyAtLastBinding = false;
};

void require(bool ok, char const* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  // _Exit ends the child at once, without exit handlers or static destructors. Code 1 is not the 0
  // that EXPECT_EXIT waits for, so the parent reports the failure.
  std::_Exit(1);
}

// Matches at the start of the text only, so "handle" counts every kind of handle call and
// "handleType" a narrower set.
std::size_t count(std::vector<std::string> const& calls, std::string const& prefix) {
  std::size_t n = 0;
  for (auto const& c : calls)
    n += c.rfind(prefix, 0) == 0;
  return n;
}

// Compares whole texts, since a name such as Ucd9012Controller is also the start of others. An
// absent call gives size(), which is larger than any real index.
std::size_t indexOf(std::vector<std::string> const& calls, std::string const& call) {
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i] == call) return i;
  return calls.size();
}

void load(Recorder& recorder, bool ready) {
  auto reactor = IntrospectionReactor::global();
  // The state and the tracer must be set before dlopen(), which runs the library's static
  // initialisers before it returns.
  reactor->readyIs(ready);
  reactor->tracerIs(&recorder);
  // A library already loaded would not run its initialisers again, which is why each case needs a
  // process of its own. RTLD_NOW makes an unresolved function fail here and not at its first call.
  require(dlopen(PELMORA_LIBRARY, RTLD_NOW | RTLD_GLOBAL) != nullptr, "dlopen");
  // The recorder is a local of the caller, so the reactor must not keep its address.
  reactor->tracerIs(nullptr);
}

bool allBound() {
  for (char const* name : kModelTypes)
    if (!KivType::typeNode(Kiv::Name(name))) return false;
  return true;
}

// Uses each descriptor without a null check, so callers test allBound() first. With false it asks
// that not one of the types is described.
bool allDescribed(bool described) {
  for (char const* name : kModelTypes)
    if (KivType::typeNode(Kiv::Name(name))->isDescribed() != described) return false;
  return true;
}

// The 14 scope exits are those of the 13 types and the namespace. The child reaches _Exit(0) only
// when each requirement held.
TEST(LoadTest, ReadyFrameworkSeesTheWholeModelBeforeTheFirstBinding) {
  EXPECT_EXIT(
      {
        Recorder r;
        load(r, true);
        require(allBound() && allDescribed(true), "bound and described");
        std::vector<std::string> handled;
        for (auto const& c : r.calls)
          if (c.rfind("handle", 0) == 0) handled.push_back(c);
        require(handled.front() == "handleNameSpace Inventory", "namespace first");
        require(handled.back() == "handleScopeExit Inventory", "namespace closed last");
        require(count(r.calls, "handleScopeExit") == 14, "14 scope exits");
        std::size_t lastExit = 0;
        for (std::size_t i = 0; i < r.calls.size(); ++i)
          if (r.calls[i].rfind("handleScopeExit", 0) == 0) lastExit = i;
        require(r.calls[lastExit] == "handleScopeExit Inventory", "namespace closed last");
        require(lastExit < indexOf(r.calls, "typeNodeIs Inventory::CauseType"),
                "registered before binding");
        require(count(r.calls, "handleType") == 13, "13 types");
        require(indexOf(r.calls, "handleType Ucd9012ControllerBase") <
                    indexOf(r.calls, "handleType Ucd9012Controller"),
                "base before kinds");
        require(count(r.calls, "forcePointerAccessH") == 20, "pointer operations kept");
        // The bindings in the fixed order.
        std::size_t last = 0;
        for (char const* name : kModelTypes) {
          std::size_t at = indexOf(r.calls, std::string("typeNodeIs ") + name);
          // `last` starts at 0, so even the first binding must have a call before it; the
          // registration calls provide that.
          require(at < r.calls.size() && at > last, "binding order");
          last = at;
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LoadTest, FrameworkNeverReadyLeavesTheModelUndescribed) {
  EXPECT_EXIT(
      {
        Recorder r;
        load(r, false);
        require(allBound(), "descriptors created and bound");
        require(allDescribed(false), "undescribed");
        require(count(r.calls, "handle") == 0, "nothing registered");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// load() starts with the framework not ready, and the recorder turns it ready from inside
// dlopen(), at the thirteenth binding. Fourteen scope exits, not twenty-eight, show that the model
// is registered once.
TEST(LoadTest, FrameworkReadyDuringLoadingIsRegisteredByTheFinalCall) {
  EXPECT_EXIT(
      {
        Recorder r;
        r.readyAtLastBinding = true;
        load(r, false);
        require(allBound() && allDescribed(true), "described after all");
        require(indexOf(r.calls, "handleNameSpace Inventory") >
                    indexOf(r.calls, "typeNodeIs Inventory::Ucd9012ControllerDir"),
                "registered after the last binding");
        require(count(r.calls, "handleScopeExit") == 14, "14 scope exits");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The framework's own types and their accessors.
struct FrameworkType {
  char const* name;
  KivType* (*descriptor)();
};
// The table stores the accessors' addresses without calling them, so building it asks for no
// descriptor and the lookups by name can still come first.
FrameworkType const kFrameworkTypes[] = {
    {"Kiv::GenericIf::List", &Kiv::GenericIf::List::_fwkType},
    {"Kiv::PtrInterface", &Kiv::PtrInterface::_fwkType},
    {"Kiv::Entity", &Kiv::Entity::_fwkType},
    {"Kiv::Name", &Kiv::Name::_fwkType},
    {"Kiv::String8", &Kiv::Builtin<Kiv::String8>::_fwkType},
    {"bool", &Kiv::Builtin<bool>::_fwkType},
    {"U8", &Kiv::Builtin<Kiv::U8>::_fwkType},
    {"U16", &Kiv::Builtin<Kiv::U16>::_fwkType},
    {"U32", &Kiv::Builtin<Kiv::U32>::_fwkType},
};

void frameworkTypesFoundByNameFirst() {
  // Looked up before any accessor: nothing in this process asked for them.
  std::vector<KivType const*> found;
  for (FrameworkType const& t : kFrameworkTypes)
    found.push_back(KivType::typeNode(Kiv::Name(t.name)));
  // Only now are the accessors called. Each must return the very object that the name lookup
  // found, not a second descriptor for the same type.
  for (std::size_t i = 0; i < found.size(); ++i)
    require(found[i] && found[i] == kFrameworkTypes[i].descriptor(), kFrameworkTypes[i].name);
  // Index 0 is the List entry, so it has to stay first in the table.
  require(found[0]->isValue() && found[0]->size() == sizeof(Kiv::GenericIf::List),
          "the argument list is a value type");
  Recorder r;
  load(r, true);
  for (std::size_t i = 0; i < found.size(); ++i)
    require(KivType::typeNode(Kiv::Name(kFrameworkTypes[i].name)) == found[i],
            "kept when the model loads");
}

TEST(LoadTest, FrameworkTypesAreFoundByNameBeforeAnyUseAndStayWhenTheModelLoads) {
  EXPECT_EXIT(
      {
        frameworkTypesFoundByNameFirst();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
