// The reload-cause enumerations and value types: names, text forms and
// parsers.
#include <Inventory/Cause.h>
#include <Kiv/Text.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace Inventory;
using Kiv::String8;
using It = String8::IteratorConst;

// The position `n` characters into `s`.
It at(String8 const& s, std::ptrdiff_t n) {
  // Works on a copy of the start cursor, so the caller's text and cursors stay as they are.
  // Nothing here checks `n` against the length; keeping it within the text is up to the caller.
  It it = s.begin();
  it += n;
  return it;
}

// Only a RangeException is caught; any other exception leaves the helper and fails the test. When
// nothing is raised, the marker text comes back, which equals none of the expected messages, so a
// missing error shows up as a mismatch.
template <class F> std::string rangeErrorOf(F f) {
  try {
    f();
  } catch (Kiv::RangeException const& e) {
    return e.what();
  }
  return "<no range error>";
}

// The context of the range error `f` raises.
template <class F> std::string rangeContextOf(F f) {
  try {
    f();
  } catch (Kiv::RangeException const& e) {
    // Returned by value, so the text outlives the exception it was taken from.
    return e.context().str();
  }
  return "<no range error>";
}

// Goes through operator<< rather than valueToStrep, so the stream form is checked apart from the
// quoted one: gpio here against 'gpio' there.
template <class T> std::string streamed(T const& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// Every named value: its name, quoted form, stream text, both conversions
// back, and the cursor reader.
template <class E>
void expectNamed(E v, char const* name, E (*fromNumber)(Kiv::U32), E (*fromName)(String8)) {
  EXPECT_EQ(stringValue(v), String8(name));
  EXPECT_EQ(valueToStrep(v), String8(std::string("'") + name + "'"));
  EXPECT_EQ(streamed(v), name);
  // Both conversions come in as function pointers. Callers pass the same overloaded name twice,
  // and the parameter types pick the number overload for one and the name overload for the other.
  EXPECT_EQ(fromNumber(v), v);
  EXPECT_EQ(fromName(name), v);
  // This reader wants the quotes that valueToStrep adds, whereas `fromName` takes the bare name
  // and refuses a quoted one.
  EXPECT_EQ(Kiv::strepToValue<E>(valueToStrep(v)), v);
}

TEST(CauseType, EveryValueByNameAndNumber) {
  struct {
    CauseType value;
    char const* name;
  } const table[] = {{other, "other"}, {gpio, "gpio"}, {mon, "mon"}};
  Kiv::U32 n = 0;
  for (auto const& e : table) {
    // The running count ties each row to its number: other is 0, gpio 1, mon 2. A new value has to
    // go into the table at the place its number gives it.
    EXPECT_EQ(e.value, n++);
    expectNamed(e.value, e.name, CauseTypeInstance, CauseTypeInstance);
  }
}

TEST(ReloadCauses, EveryValueByNameAndNumber) {
  struct {
    ReloadCauses value;
    char const* name;
  } const table[] = {
      {powerLoss, "powerLoss"},
      {watchdog, "watchdog"},
      {reboot, "reboot"},
      {remoteReboot, "remoteReboot"},
      {overTemp, "overTemp"},
      {zelSeuError, "zelSeuError"},
      {dpmSeuError, "dpmSeuError"},
      {cpldSeuError, "cpldSeuError"},
      {upperDpmSeuError, "upperDpmSeuError"},
      {upperZelSeuError, "upperZelSeuError"},
      {internalRail, "internalRail"},
      {plxError, "plxError"},
      {fansMissing, "fansMissing"},
      {lower, "lower"},
      {upper, "upper"},
      {cpu, "cpu"},
      {lowerZelSeuError, "lowerZelSeuError"},
      {systemPowerLoss, "systemPowerLoss"},
      {systemOverTemp, "systemOverTemp"},
      {systemWatchdog, "systemWatchdog"},
  };
  Kiv::U32 n = 0;
  for (auto const& e : table) {
    // Row order is the numbering, from powerLoss at 0 to systemWatchdog at 19. A row left out in
    // the middle fails here at the next one.
    EXPECT_EQ(e.value, n++);
    expectNamed(e.value, e.name, ReloadCausesInstance, ReloadCausesInstance);
  }
  // Catches rows missing from the table's end, which the comparisons in the loop would not notice.
  EXPECT_EQ(n, 20u);
}

TEST(Enums, NumbersWithoutANamePrintAsTheFallback) {
  EXPECT_EQ(stringValue(CauseType(3)), String8("CauseType(3)"));
  // The fallback prints the number as signed, so the largest 32-bit value reads as -1, and
  // 0x80000000 below as -2147483648.
  EXPECT_EQ(stringValue(CauseType(0xffffffffu)), String8("CauseType(-1)"));
  EXPECT_EQ(stringValue(ReloadCauses(20)), String8("ReloadCauses(20)"));
  EXPECT_EQ(valueToStrep(CauseType(7)), String8("'CauseType(7)'"));
  EXPECT_EQ(valueToStrep(ReloadCauses(25)), String8("'ReloadCauses(25)'"));
  EXPECT_EQ(streamed(ReloadCauses(0x80000000u)), "ReloadCauses(-2147483648)");
}

TEST(Enums, ConversionsRefuseWhatHasNoName) {
  EXPECT_EQ(rangeErrorOf([] { CauseTypeInstance(3u); }), "CauseType");
  EXPECT_EQ(rangeErrorOf([] { ReloadCausesInstance(20u); }), "ReloadCauses");
  // A bound checked on a signed number would see -1 here, below 20, and let it through.
  EXPECT_EQ(rangeErrorOf([] { ReloadCausesInstance(0xffffffffu); }), "ReloadCauses");
  // Names match exactly: case, blanks around the name and quotes all count. A number is not a name
  // either, even where it has one: 1 is gpio, yet "1" and "CauseType(1)" are refused.
  for (char const* text : {"Gpio", "gpio ", " gpio", "'gpio'", "", "1", "CauseType(1)"})
    EXPECT_EQ(rangeErrorOf([&] { CauseTypeInstance(String8(text)); }), "CauseType") << text;
  // "lowerZel" begins with one name, lower, and is itself the beginning of another,
  // lowerZelSeuError; neither is enough for a match.
  for (char const* text : {"lowerZel", "Lower", "ReloadCauses(13)"})
    EXPECT_EQ(rangeErrorOf([&] { ReloadCausesInstance(String8(text)); }), "ReloadCauses") << text;
  // What the fallback prints does not read back.
  EXPECT_EQ(rangeErrorOf([] { Kiv::strepToValue<CauseType>(valueToStrep(CauseType(3))); }),
            "CauseType");
  // The text is the type's name alone; its context says what was refused.
  EXPECT_EQ(rangeContextOf([] { CauseTypeInstance(String8("Gpio")); }),
            "'Gpio' is no CauseType: other, gpio, mon");
  // A refused number is answered with the valid range, a refused name with the list of names.
  EXPECT_EQ(rangeContextOf([] { ReloadCausesInstance(20u); }), "20 is no ReloadCauses: 0 to 19");
  // The context of an error inside a value is still that of the enumeration, although its text
  // gains the attribute's name in front, as ParserErrors shows.
  EXPECT_EQ(rangeContextOf(
                [] { Kiv::strepToValue<Cause>("Value('Inventory::Cause', ** {'type': 'Gpio'})"); }),
            "'Gpio' is no CauseType: other, gpio, mon");
}

TEST(Enums, CursorReaderLeavesTheCursorAfterTheName) {
  String8 text = " 'upper', 'lower'";
  It it = text.begin();
  // The null pointer carries no data; its type selects the reader for ReloadCauses.
  EXPECT_EQ(sequenceToValue(it, text.end(), static_cast<ReloadCauses*>(nullptr)), upper);
  // The leading blank is skipped and the closing quote taken: one blank and seven characters of
  // 'upper' with its quotes put the cursor at 8, on the comma.
  EXPECT_EQ(it - text.begin(), 8);
  // The string reader's own failure passes through unchanged.
  String8 bare = "mon";
  // The cursor must move to the new text first, since it is read against that text's end.
  it = bare.begin();
  EXPECT_EQ(
      rangeErrorOf([&] { sequenceToValue(it, bare.end(), static_cast<CauseType*>(nullptr)); }),
      "expected a quoted string, found \"mon\"");
}

TEST(ValueTypes, ConstructionAndEqualityCoverEveryField) {
  Cause c(cpu, gpio, 7);
  EXPECT_EQ(c.reloadCauseKey(), cpu);
  EXPECT_EQ(c.type(), gpio);
  EXPECT_EQ(c.id(), 7u);
  // The constructor takes no remote flag; it starts false and is set through isRemoteIs.
  EXPECT_FALSE(c.isRemote());
  Cause remote = c;
  remote.isRemoteIs(true);
  EXPECT_NE(c, remote);
  // Each of these pairs differs in its last field alone, so an equality that left that field out
  // would fail here.
  EXPECT_NE(PsocCause(cpu, 3, false), PsocCause(cpu, 3, true));
  EXPECT_NE(PageFaultCause(cpu, 1, 2), PageFaultCause(cpu, 1, 3));
  EXPECT_NE(ExternalVoltageRail(1, 2), ExternalVoltageRail(1, 3));
  // The constructor accepts a number without a name; it is the parsers and conversions that refuse
  // it.
  EXPECT_EQ(Cause(ReloadCauses(25), gpio, 1), Cause(ReloadCauses(25), gpio, 1));
  EXPECT_EQ(Cause(), Cause(powerLoss, other, 0));
  EXPECT_EQ(PsocCause(), PsocCause(powerLoss, 0, false));
  EXPECT_EQ(PageFaultCause(), PageFaultCause(powerLoss, 0, 0));
  EXPECT_EQ(ExternalVoltageRail(), ExternalVoltageRail(0, 0));
}

// Prints `v`, compares with `text`, streams it and parses it back.
template <class V> void expectText(V const& v, char const* text) {
  EXPECT_EQ(valueToStrep(v), String8(text));
  EXPECT_EQ(streamed(v), text);
  String8 s = text;
  It it = s.begin();
  // Parsing moves `it` along, and the next line relies on that to show that the whole text was
  // used up.
  EXPECT_EQ(V(it, s.end()), v) << text;
  EXPECT_EQ(it, s.end()) << text;
}

TEST(ValueTypes, PrintAndParseBack) {
  // The largest 32-bit id prints unsigned, unlike the number in an enumeration's fallback form.
  Cause remote(systemWatchdog, mon, 4294967295u);
  remote.isRemoteIs(true);
  expectText(Cause(), "Value('Inventory::Cause', ** {'reloadCauseKey': 'powerLoss', 'type': "
                      "'other', 'id': 0, 'isRemote': False})");
  expectText(remote, "Value('Inventory::Cause', ** {'reloadCauseKey': 'systemWatchdog', 'type': "
                     "'mon', 'id': 4294967295, 'isRemote': True})");
  expectText(PsocCause(lowerZelSeuError, 65535, true),
             "Value('Inventory::PsocCause', ** {'reloadCauseKey': 'lowerZelSeuError', 'bitNum': "
             "65535, 'origin': True})");
  expectText(PageFaultCause(), "Value('Inventory::PageFaultCause', ** {'reloadCauseKey': "
                               "'powerLoss', 'id': 0, 'faultMask': 0})");
  // The mask is printed in decimal: 0xdeadbeef becomes 3735928559.
  expectText(PageFaultCause(plxError, 12, 0xdeadbeef),
             "Value('Inventory::PageFaultCause', ** {'reloadCauseKey': 'plxError', 'id': 12, "
             "'faultMask': 3735928559})");
  expectText(ExternalVoltageRail(3, 1),
             "Value('Inventory::ExternalVoltageRail', ** {'railNum': 3, 'faultType': 1})");
  // 255 is the largest value these fields take, and it must print as a number, not as a character.
  expectText(ExternalVoltageRail(255, 255),
             "Value('Inventory::ExternalVoltageRail', ** {'railNum': 255, 'faultType': 255})");
  // An unnamed enumeration number prints, in the same quoted fallback form.
  EXPECT_EQ(valueToStrep(Cause(ReloadCauses(25), gpio, 1)),
            String8("Value('Inventory::Cause', ** {'reloadCauseKey': 'ReloadCauses(25)', 'type': "
                    "'gpio', 'id': 1, 'isRemote': False})"));
}

TEST(ValueTypes, ParserTakesFieldsByNameWithDefaults) {
  struct Case {
    char const* text;
    Cause expected;
  };
  Cause remote(powerLoss, other, 0);
  remote.isRemoteIs(true);
  // Fields left out keep their defaults, order and blanks are free, and a repeated field takes its
  // last value: id 1 and then id 2 gives 2.
  Case const cases[] = {
      {"Value('Inventory::Cause', ** {})", Cause()},
      {"Value('Inventory::Cause',**{'isRemote':True})", remote},
      {"  Value ( 'Inventory::Cause' , ** { 'id' : 9 , 'type' : 'mon' } )  ",
       Cause(powerLoss, mon, 9)},
      {"Value('Inventory::Cause', ** {'id': 1, 'reloadCauseKey': 'cpu', 'id': 2})",
       Cause(cpu, other, 2)},
  };
  // strepToValue reads the whole text; the blanks after the third case's value are allowed, while
  // other characters there are junk, as ParserErrors shows.
  for (Case const& c : cases)
    EXPECT_EQ(Kiv::strepToValue<Cause>(c.text), c.expected) << c.text;
  EXPECT_EQ(Kiv::strepToValue<ExternalVoltageRail>(
                "Value('Inventory::ExternalVoltageRail', ** {'railNum': 9})"),
            ExternalVoltageRail(9, 0));
}

TEST(ValueTypes, ParserErrors) {
  struct Case {
    String8 (*parse)(String8 const&);
    char const* text;
    char const* error;
  };
  // Lambdas without captures convert to plain function pointers, which lets one table hold parsers
  // for four types. Printing the result gives them a common return type.
  auto cause = [](String8 const& t) { return valueToStrep(Kiv::strepToValue<Cause>(t)); };
  auto psoc = [](String8 const& t) { return valueToStrep(Kiv::strepToValue<PsocCause>(t)); };
  auto page = [](String8 const& t) { return valueToStrep(Kiv::strepToValue<PageFaultCause>(t)); };
  auto rail = [](String8 const& t) {
    return valueToStrep(Kiv::strepToValue<ExternalVoltageRail>(t));
  };
  // Text ending inside the braces is a premature end; ending after them, it is a missing ")". What
  // was found is quoted from the first character that does not fit and cut after 16: "PsocCause',
  // ** {})" has 18 and gets dots, "'type': 'gpio'})" has exactly 16 and is shown whole. The junk
  // column counts from 0, so the x after 39 characters is at 39.
  Case const cases[] = {
      {cause, "Value('Inventory::Cause', ** {", "premature end of value type Cause"},
      {psoc, "Value('Inventory::PsocCause', ** { ", "premature end of value type PsocCause"},
      {page, "Value('Inventory::PageFaultCause', ** {'id': 1",
       "premature end of value type PageFaultCause"},
      {rail, "Value('Inventory::ExternalVoltageRail', ** {",
       "premature end of value type ExternalVoltageRail"},
      {cause, "Value('Inventory::Cause', ** {'bitNum': 1})", "Cause has no such attribute: bitNum"},
      {psoc, "Value('Inventory::PsocCause', ** {'Origin': True})",
       "PsocCause has no such attribute: Origin"},
      {page, "Value('Inventory::PageFaultCause', ** {'type': 'gpio'})",
       "PageFaultCause has no such attribute: type"},
      {rail, "Value('Inventory::ExternalVoltageRail', ** {'railNum': 1, 'x': 1})",
       "ExternalVoltageRail has no such attribute: x"},
      {cause, "Value('Inventory::Cause', ** {'reloadCauseKey': 'ReloadCauses(25)'})",
       "attribute reloadCauseKey: ReloadCauses"},
      {cause, "Value('Inventory::Cause', ** {'type': 'Gpio'})", "attribute type: CauseType"},
      {cause, "Value('Inventory::Cause', ** {'isRemote': 1})",
       "attribute isRemote: expected True or False, found \"1})\""},
      {cause, "Value('Inventory::Cause', ** {'id': 'x'})",
       "attribute id: expected a number, found \"'x'})\""},
      // Numbers that do not fit their field are refused, not cut down.
      {rail, "Value('Inventory::ExternalVoltageRail', ** {'railNum': 300})",
       "attribute railNum: 300 is out of range"},
      {rail, "Value('Inventory::ExternalVoltageRail', ** {'faultType': -1})",
       "attribute faultType: -1 is out of range"},
      {psoc, "Value('Inventory::PsocCause', ** {'bitNum': 65536})",
       "attribute bitNum: 65536 is out of range"},
      {page, "Value('Inventory::PageFaultCause', ** {'faultMask': 4294967296})",
       "attribute faultMask: 4294967296 is out of range"},
      {cause, "Value('Inventory::PsocCause', ** {})",
       "expected \"'Inventory::Cause'\", found \"PsocCause', ** {...\""},
      {cause, "Value('Inventory::Cause', ** {'id': 1 'type': 'gpio'})",
       "expected \",\", found \"'type': 'gpio'})\""},
      {cause, "Value('Inventory::Cause', ** {'id': 1}",
       "expected \")\", found the end of the text"},
      {cause, "Value('Inventory::Cause', ** {'id': 1})x",
       "junk at column 39 deserializing Value('Inventory::Cause', ** {'id': 1})x"},
  };
  for (Case const& c : cases)
    EXPECT_EQ(rangeErrorOf([&] { c.parse(c.text); }), c.error) << c.text;
}

TEST(ValueTypes, ParserLeavesTheCursorAfterTheValue) {
  String8 text = "Value('Inventory::ExternalVoltageRail', ** {'railNum': 2}) , next";
  It it = text.begin();
  EXPECT_EQ(ExternalVoltageRail(it, text.end()), ExternalVoltageRail(2, 0));
  // The blank after the closing parenthesis is consumed too, so the cursor stands on the comma
  // rather than right behind the value.
  EXPECT_EQ(*it, ',');
  // The end iterator bounds the parse, not the end of the characters.
  it = text.begin();
  // The first 44 characters end just behind the opening brace. The fields that follow in the text
  // must not be read, so the parser reports the end there.
  EXPECT_EQ(rangeErrorOf([&] { ExternalVoltageRail(it, at(text, 44)); }),
            "premature end of value type ExternalVoltageRail");
}

} // namespace
