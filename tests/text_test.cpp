// The framework's text helpers: writers, the pattern matcher, the token
// readers and whole-text conversion.
#include <Kiv/Text.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using Kiv::String8;
using It = String8::IteratorConst;

// The position `n` characters into `s`.
It at(String8 const& s, std::ptrdiff_t n) {
  // The offset counts from the start of the text, so tests can name a stop position inside it as
  // well as its real end.
  It it = s.begin();
  it += n;
  return it;
}

// Turns a throw into a string that can be compared. If `f` returns normally the marker text comes
// back and fails the comparison; an exception of another type passes through.
template <class F> std::string rangeErrorOf(F f) {
  try {
    f();
  } catch (Kiv::RangeException const& e) {
    return e.what();
  }
  return "<no range error>";
}

TEST(Format, FillsShortAndLongTexts) {
  EXPECT_EQ(Kiv::format("CauseType(%d)", -1), String8("CauseType(-1)"));
  std::string longText(300, 'x');
  EXPECT_EQ(Kiv::format("<%s>", longText.c_str()), String8("<" + longText + ">"));
}

TEST(ValueToStrep, WritesEachKind) {
  EXPECT_EQ(Kiv::valueToStrep(Kiv::Name("A")), String8("'A'"));
  // A `char const*` converts to bool by a standard conversion, which overload resolution prefers
  // to a class conversion to String8, so literals need an overload of their own.
  EXPECT_EQ(Kiv::valueToStrep("it's"), String8("'it\\'s'")); // not the bool overload
  EXPECT_EQ(Kiv::valueToStrep(true), String8("True"));
  EXPECT_EQ(Kiv::valueToStrep(false), String8("False"));
  // A byte is written as a number, not as the character with that code.
  EXPECT_EQ(Kiv::valueToStrep(Kiv::U8(255)), String8("255"));
  EXPECT_EQ(Kiv::valueToStrep(std::numeric_limits<Kiv::U64>::max()),
            String8("18446744073709551615"));
  EXPECT_EQ(Kiv::valueToStrep(std::numeric_limits<Kiv::I64>::min()),
            String8("-9223372036854775808"));
}

TEST(SequenceToValue, ReadsBackWhatIsWritten) {
  for (char const* text : {"", "plain", "it's", "back\\slash", "'", "\\"}) {
    String8 strep = Kiv::valueToStrep(text);
    It it = strep.begin();
    // The null pointer carries only a type: it selects the overload for the wanted result.
    EXPECT_EQ(Kiv::sequenceToValue(it, strep.end(), static_cast<String8*>(nullptr)), String8(text))
        << strep;
    EXPECT_EQ(it, strep.end());
  }
  for (Kiv::I64 n : {Kiv::I64(0), Kiv::I64(-7), std::numeric_limits<Kiv::I64>::min(),
                     std::numeric_limits<Kiv::I64>::max()})
    EXPECT_EQ(Kiv::strepToValue<Kiv::I64>(Kiv::valueToStrep(n)), n);
  EXPECT_TRUE(Kiv::strepToValue<bool>("True"));
  EXPECT_FALSE(Kiv::strepToValue<bool>("  False"));
}

// The empty text's begin and end are one place wherever they are taken,
// so an empty text reads as nothing rather than past its end.
TEST(SequenceToValue, AnEmptyTextIsReadAsNothing) {
  String8 const empty;
  EXPECT_EQ(empty.end() - empty.begin(), 0);
  EXPECT_EQ(rangeErrorOf([&] { Kiv::strepToValue<bool>(empty); }),
            "expected True or False, found the end of the text");
}

TEST(SequenceToValue, StopsAtTheEndIteratorNotTheTextEnd) {
  String8 text = "'abc' 1234 True";
  It it = text.begin();
  EXPECT_EQ(
      rangeErrorOf([&] { Kiv::sequenceToValue(it, at(text, 4), static_cast<String8*>(nullptr)); }),
      "unterminated string \"'abc\""); // nothing past the end shown
  it = at(text, 5);
  EXPECT_EQ(Kiv::sequenceToValue(it, at(text, 8), static_cast<Kiv::I64*>(nullptr)), 12);
  EXPECT_EQ(it, at(text, 8));
  it = at(text, 10);
  EXPECT_EQ(
      rangeErrorOf([&] { Kiv::sequenceToValue(it, at(text, 14), static_cast<bool*>(nullptr)); }),
      "expected True or False, found \"Tru\"");
  String8 escape = "'a\\";
  it = escape.begin();
  EXPECT_EQ(
      rangeErrorOf([&] { Kiv::sequenceToValue(it, escape.end(), static_cast<String8*>(nullptr)); }),
      "unterminated string \"'a\\\"");
}

// Each instantiation has the same plain signature whatever `T` is, so readers of different types
// fit in one table of function pointers.
template <class T> std::string readError(char const* text) {
  String8 s = text;
  It it = s.begin();
  return rangeErrorOf([&] { Kiv::sequenceToValue(it, s.end(), static_cast<T*>(nullptr)); });
}

TEST(SequenceToValue, RefusesMalformedTokens) {
  struct Case {
    std::string (*read)(char const*);
    char const* text;
    char const* error;
  } const cases[] = {
      {readError<String8>, "abc", "expected a quoted string, found \"abc\""},
      {readError<Kiv::I64>, "", "expected a number, found the end of the text"},
      {readError<Kiv::I64>, "-", "expected a number, found \"-\""},
      {readError<Kiv::I64>, " x1", "expected a number, found \"x1\""},
      {readError<Kiv::I64>, "9223372036854775808", "number out of range: 9223372036854775808"},
      {readError<Kiv::I64>, "-9223372036854775809", "number out of range: -9223372036854775809"},
      {readError<bool>, "true", "expected True or False, found \"true\""},
      // A long rest is cut short.
      {readError<bool>, "yes, and a good deal more",
       "expected True or False, found \"yes, and a good ...\""},
  };
  for (Case const& c : cases)
    EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(SequenceToValue, ReadsADoubleAndAnEnumeratorsNameUpToTheEndIterator) {
  String8 text = " +1.25e3x";
  It it = text.begin();
  EXPECT_EQ(Kiv::sequenceToValue(it, at(text, 6), static_cast<double*>(nullptr)), 1.25);
  EXPECT_EQ(it, at(text, 6));
  it = text.begin();
  EXPECT_EQ(Kiv::sequenceToValue(it, text.end(), static_cast<double*>(nullptr)), 1250.0);
  EXPECT_EQ(it, at(text, 8));
  for (char const* bad : {"", "x", "+", "+-1", "- 1"})
    EXPECT_EQ(readError<double>(bad).substr(0, 25), "expected a number, found ") << bad;
  EXPECT_EQ(readError<double>("+-1"), "expected a number, found \"+-1\"");
  EXPECT_EQ(readError<double>("1e400"), "number out of range: 1e400");

  String8 names = " gpio_2, 'it\\'s'";
  it = names.begin();
  EXPECT_EQ(Kiv::sequenceToName(it, at(names, 4)), String8("gpi"));
  it = names.begin();
  EXPECT_EQ(Kiv::sequenceToName(it, names.end()), String8("gpio_2"));
  EXPECT_EQ(it, at(names, 7));
  it = at(names, 8);
  EXPECT_EQ(Kiv::sequenceToName(it, names.end()), String8("it's"));
  it = at(names, 7);
  EXPECT_EQ(Kiv::sequenceToName(it, names.end()), String8()); // no name at all
  EXPECT_EQ(it, at(names, 7));
}

TEST(NeedString, BlanksMatchAnyRunAndOtherCharactersThemselves) {
  for (char const* text : {"a:b", "a : b", "a  :\t b"}) {
    String8 s = text;
    It it = s.begin();
    Kiv::needString(it, s.end(), "a : b");
    EXPECT_EQ(it, s.end()) << text;
  }
  String8 s = "Value";
  It it = s.begin();
  EXPECT_EQ(rangeErrorOf([&] { Kiv::needString(it, at(s, 4), " Value"); }),
            "expected \"Value\", found the end of the text");
  EXPECT_EQ(it, at(s, 4)); // left where the mismatch was
}

// Blanks around the value are allowed; the column is where the junk starts.
TEST(StrepToValue, RefusesTextLeftAfterTheValue) {
  EXPECT_EQ(rangeErrorOf([] { Kiv::strepToValue<Kiv::I64>("12x"); }),
            "junk at column 2 deserializing 12x");
  // Columns count from 0: the value takes 0 to 2, the blank and tab 3 and 4, so the junk starts at
  // 5.
  EXPECT_EQ(rangeErrorOf([] { Kiv::strepToValue<String8>("'a' \t'b'"); }),
            "junk at column 5 deserializing 'a' \t'b'");
  EXPECT_EQ(Kiv::strepToValue<String8>(" 'a' \n"), String8("a"));
  EXPECT_EQ(Kiv::strepToValue<Kiv::I64>("7 "), 7);
}

} // namespace
