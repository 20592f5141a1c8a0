// The text parsers of the model's enums and value types and the
// framework's token readers, on outside text. Whatever parses prints back
// to text that parses to the same value, and no parser reads past the end
// it is given, even where no terminator follows.
//
// Input: a selector byte, then the text.
#include "FuzzSupport.h"

#include <Inventory/Cause.h>
#include <Inventory/ReloadCause.h>
#include <Kiv/Text.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace {

using Kiv::I64;
using Kiv::String8;
using Kiv::U8;
using It = String8::IteratorConst;

// A cursor over `n` bytes of a buffer of exactly that size. A String8
// always ends in NUL, which would hide a read past the end; over this
// buffer AddressSanitizer sees it.
struct Unterminated {
  explicit Unterminated(std::string_view text) : bytes(new char[text.size() ? text.size() : 1]) {
    std::memcpy(bytes.get(), text.data(), text.size());
    static_assert(std::is_trivially_copyable_v<It> && sizeof(It) == 3 * sizeof(char const*));
    char const* const first = bytes.get();
    char const* const last = first + text.size();
    begin = std::bit_cast<It>(std::array<char const*, 3>{first, first, last});
    end = std::bit_cast<It>(std::array<char const*, 3>{first, last, last});
    FUZZ_CHECK(begin.ptr() == first && begin.offset() == 0 && begin.textSize() == text.size());
    FUZZ_CHECK(end.ptr() == last && end.inText());
  }
  std::unique_ptr<char[]> bytes;
  It begin, end;
};

template <class T> T parse(It& it, It const& end) {
  if constexpr (std::is_constructible_v<T, It&, It const&>)
    return T(it, end);
  else
    return sequenceToValue(it, end, static_cast<T*>(nullptr));
}

template <class T> String8 print(T const& v) {
  if constexpr (std::is_same_v<T, I64> || std::is_same_v<T, bool> || std::is_same_v<T, String8>)
    return Kiv::valueToStrep(v);
  else
    return valueToStrep(v);
}

// One parser on the text: through a cursor left where it stopped, and as
// a whole text; a value is printed and read back.
template <class T> void check(std::string_view text) {
  Unterminated raw(text);
  It it = raw.begin;
  try {
    T const v = parse<T>(it, raw.end);
    FUZZ_CHECK(raw.begin.ptr() <= it.ptr() && it.ptr() <= raw.end.ptr());
    String8 const printed = print(v);
    T const again = Kiv::strepToValue<T>(printed);
    FUZZ_CHECK(again == v);
    FUZZ_CHECK(print(again) == printed);
  } catch (Kiv::RangeException const&) {
    FUZZ_CHECK(raw.begin.ptr() <= it.ptr() && it.ptr() <= raw.end.ptr());
  }
  try {
    T const whole = Kiv::strepToValue<T>(String8(text));
    FUZZ_CHECK(Kiv::strepToValue<T>(print(whole)) == whole);
  } catch (Kiv::RangeException const&) {}
}

// The enums' names, and numbers, through their instance functions.
void names(std::string_view text) {
  String8 const s(text);
  try {
    auto const v = Inventory::CauseTypeInstance(s);
    FUZZ_CHECK(Inventory::stringValue(v) == s);
  } catch (Kiv::RangeException const&) {}
  try {
    auto const v = Inventory::ReloadCausesInstance(s);
    FUZZ_CHECK(Inventory::stringValue(v) == s);
  } catch (Kiv::RangeException const&) {}
}

void writeSeeds(char const* dir) {
  using namespace Inventory;
  auto seed = [&](std::string const& name, U8 selector, String8 const& text) {
    fuzz::Bytes s{selector};
    s.insert(s.end(), text.view().begin(), text.view().end());
    fuzz::writeSeed(dir, name, s);
  };
  Cause c(remoteReboot, gpio, 4000000000u);
  c.isRemoteIs(true);
  seed("cause", 0, valueToStrep(c));
  seed("cause-reordered", 0, " Value ( 'Inventory::Cause' , ** { 'id' : 3 , 'type' : 'mon' } ) ");
  seed("psoc-cause", 1, valueToStrep(PsocCause(fansMissing, 65535, true)));
  seed("page-fault-cause", 2, valueToStrep(PageFaultCause(cpu, 5, 0xff00)));
  seed("external-rail", 3, valueToStrep(ExternalVoltageRail(3, 9)));
  seed("cause-type", 4, valueToStrep(mon));
  seed("reload-causes", 5, valueToStrep(systemWatchdog));
  seed("string", 6, Kiv::valueToStrep(String8("it's \\ quoted")));
  seed("number", 7, "-9223372036854775808");
  seed("flag", 8, "False");
  seed("names", 9, "upperZelSeuError");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::seedsIfAsked(writeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view const text(reinterpret_cast<char const*>(data + 1), size - 1);
  Kiv::Expect const expected(Kiv::ExceptionIds::any);
  switch (data[0] % 10) {
    case 0:
      check<Inventory::Cause>(text);
      break;
    case 1:
      check<Inventory::PsocCause>(text);
      break;
    case 2:
      check<Inventory::PageFaultCause>(text);
      break;
    case 3:
      check<Inventory::ExternalVoltageRail>(text);
      break;
    case 4:
      check<Inventory::CauseType>(text);
      break;
    case 5:
      check<Inventory::ReloadCauses>(text);
      break;
    case 6:
      check<String8>(text);
      break;
    case 7:
      check<I64>(text);
      break;
    case 8:
      check<bool>(text);
      break;
    default:
      names(text);
      break;
  }
  return 0;
}
