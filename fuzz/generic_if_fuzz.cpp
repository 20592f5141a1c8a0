// The generic interface's text and argument-list factories on outside
// input: whatever they build prints back (strRep) to text the same factory
// builds an equal value (or the same entity) from, a refused input raises
// only the framework's errors, and a value built from a list reads back
// the arguments it took. A directory's list also makes a member of a new
// directory, once and then found again.
//
// Input: a selector byte naming the type, a second byte saying text or
// list (and for a directory's list, which collection), then the text, or
// the list's elements as {type byte, length byte, text}.
#include "FuzzSupport.h"

#include <Inventory/CauseGenericIf.h>
#include <Inventory/Types.h>
#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>
#include <Kiv/GenericIfEntity.h>

#include <map>
#include <string>

namespace {

using Kiv::GenericIf;
using Kiv::KivType;
using Kiv::Ptr;
using Kiv::String8;
using Kiv::U8;

KivType const* typeOf(U8 selector) {
  using namespace Inventory;
  switch (selector % 14) {
    case 0:
      return Cause::_fwkType();
    case 1:
      return PsocCause::_fwkType();
    case 2:
      return PageFaultCause::_fwkType();
    case 3:
      return ExternalVoltageRail::_fwkType();
    case 4:
      return _fwkType_CauseType();
    case 5:
      return _fwkType_ReloadCauses();
    case 6:
      return Kiv::Builtin<bool>::_fwkType();
    case 7:
      return Kiv::Builtin<U8>::_fwkType();
    case 8:
      return Kiv::Builtin<Kiv::U16>::_fwkType();
    case 9:
      return Kiv::Builtin<Kiv::U32>::_fwkType();
    case 10:
      return Kiv::Builtin<String8>::_fwkType();
    case 11:
      return Kiv::Name::_fwkType();
    case 12:
      return Hardware::SmbusDeviceId::_fwkType();
    default:
      return Ucd9012ControllerDir::_fwkType();
  }
}

// The entities texts may name: a directory and its member, which is no
// directory.
void namedEntitiesAre() {
  static auto const dir = Inventory::ucd9012ControllerDirFactory("fuzzDir");
  static auto const member = dir->powerControllerIs("c1", Hardware::SmbusDeviceId(0x20));
  static std::map<std::string, Ptr<Kiv::Entity>> const byName = {
      {std::string(dir->fullName().view()), dir}, {std::string(member->fullName().view()), member}};
  Kiv::entityResolverIs([](String8 const& fullName) -> Ptr<Kiv::Entity> {
    auto const it = byName.find(std::string(fullName.view()));
    return it == byName.end() ? nullptr : it->second;
  });
}

// The framework's refusals of bad text or arguments.
template <class F> bool refused(F&& f) {
  try {
    f();
    return false;
  } catch (Kiv::RangeException const&) {
  } catch (Kiv::GenericIfTypeException const&) {
  } catch (Kiv::GenericIfUnknownArgException const&) {}
  return true;
}

// What a built interface prints builds an equal one again.
void roundTrip(KivType const* type, Ptr<GenericIf> const& gi) {
  FUZZ_CHECK(gi && gi->type() == type);
  String8 const text = gi->strRep();
  Ptr<GenericIf> again;
  FUZZ_CHECK(!refused([&] { again = type->genericIf(text, false); }));
  FUZZ_CHECK(again->strRep() == text);
  bool const isValue = type->isValue() && type != Inventory::_fwkType_CauseType() &&
                       type != Inventory::_fwkType_ReloadCauses() && !type->isEnumType();
  if (isValue && type->attributes().size() > 1) {
    Ptr<GenericIf> const equal =
        gi->attributeOp({0, GenericIf::AttributeOp::opEquals}, again, nullptr);
    FUZZ_CHECK(equal && equal->strRep() == String8("True"));
  }
}

void writeSeeds(char const* dir) {
  auto seed = [&](std::string const& name, U8 type, U8 form, std::string const& rest) {
    fuzz::Bytes s{type, form};
    s.insert(s.end(), rest.begin(), rest.end());
    fuzz::writeSeed(dir, name, s);
  };
  seed("cause-text", 0, 0,
       std::string(valueToStrep(Inventory::Cause(Inventory::watchdog, Inventory::gpio, 7)).view()));
  seed("cause-type-bare", 4, 0, "gpio");
  seed("reload-causes-quoted", 5, 0, "'systemWatchdog'");
  seed("u32", 9, 0, "4000000000");
  // [watchdog, gpio, 7] as a list: element type, length, text.
  std::string list;
  for (auto const& [t, text] : {std::pair<U8, std::string>{5, "watchdog"}, {4, "mon"}, {9, "7"}}) {
    list += static_cast<char>(t);
    list += static_cast<char>(text.size());
    list += text;
  }
  seed("cause-list", 0, 1, list);
  seed("directory-text", 13, 0, "'fuzzDir'");
  seed("member-as-directory", 13, 0, "'fuzzDir/c1'");
  seed("directory-list", 13, 1, std::string("\x0b\x04'd1'", 6));
  seed("member-list", 13, 5,
       std::string("\x0b\x04'c2'\x0c\x04"
                   "0x21",
                   12));
  seed("rail-list", 3, 1,
       std::string("\x07\x01"
                   "3"
                   "\x07\x01"
                   "9",
                   6));
}

// A directory built from a list is named by its one argument.
void checkDirectory(Ptr<GenericIf> const& gi, GenericIf::List const& args) {
  auto const* dir = static_cast<Inventory::Ucd9012ControllerDir const*>(gi->voidPtrIs(gi->type()));
  FUZZ_CHECK(dir && args.size() == 1);
  FUZZ_CHECK(dir->name() ==
             *static_cast<Kiv::Name const*>(args.front()->voidPtrIs(Kiv::Name::_fwkType())));
}

// The list as the arguments of a member of collection `id`, in a new
// directory: made once, then found again.
void memberFromList(Kiv::U32 id, Ptr<GenericIf> const& list) {
  Ptr<GenericIf> const dir =
      KivType::genericIf(Inventory::ucd9012ControllerDirFactory("fuzz").ptr(), false);
  auto const made = [&] {
    return dir->attributeOp({id, GenericIf::AttributeOp::opSet}, nullptr, list)
        ->voidPtrIs(Kiv::Entity::_fwkType());
  };
  void const* first = nullptr;
  if (refused([&] { first = made(); })) return;
  FUZZ_CHECK(first && made() == first);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  namedEntitiesAre();
  fuzz::seedsIfAsked(writeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, std::size_t size) {
  if (size < 2) return 0;
  KivType const* const type = typeOf(data[0]);
  Kiv::Expect const expected(Kiv::ExceptionIds::any);
  if (data[1] % 2 == 0) {
    String8 const text(std::string_view(reinterpret_cast<char const*>(data + 2), size - 2));
    Ptr<GenericIf> gi;
    if (!refused([&] { gi = type->genericIf(text, data[1] % 4 == 2); })) roundTrip(type, gi);
    return 0;
  }
  // A list of elements, each built from its own text.
  auto list = Kiv::make<GenericIf::List_>();
  for (std::size_t at = 2; at + 2 <= size;) {
    KivType const* const elementType = typeOf(data[at]);
    std::size_t const n = std::min<std::size_t>(data[at + 1], size - at - 2);
    String8 const text(std::string_view(reinterpret_cast<char const*>(data + at + 2), n));
    at += 2 + n;
    Ptr<GenericIf> element; // a text that builds nothing is a null element
    refused([&] { element = elementType->genericIf(text, false); });
    list->elementIs(element);
  }
  std::size_t const before = list->elements().size();
  Ptr<GenericIf> gi;
  bool const isDirectory = type == Inventory::Ucd9012ControllerDir::_fwkType();
  bool const isList = isDirectory || (type->isValue() && type->attributes().size() > 1 &&
                                      type != Kiv::Builtin<String8>::_fwkType());
  if (isList &&
      !refused([&] { gi = type->genericIf(static_cast<GenericIf const*>(list.ptr()), true); })) {
    FUZZ_CHECK(!gi->isConst()); // a list builds a modifiable value
    if (isDirectory)
      checkDirectory(gi, list->elements());
    else
      roundTrip(type, gi);
  }
  if (isDirectory) memberFromList(258 + data[1] / 2 % 3, list);
  FUZZ_CHECK(list->elements().size() == before); // the caller's list is left alone
  return 0;
}
