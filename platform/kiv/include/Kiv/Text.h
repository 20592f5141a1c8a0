// Text forms of values: writing them, and reading them back off a cursor.
#pragma once

#include <Kiv/Exception.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

#include <concepts>
#include <string_view>

namespace Kiv {

// printf into a String8.
String8 format(char const* pattern, ...) __attribute__((format(printf, 1, 2)));

// Text forms. Strings and names go between single quotes, with a backslash
// before an embedded quote or backslash; numbers in decimal; flags as
// True and False; a double as the shortest text that reads back to the
// same double ("-0", "inf", "-inf" and "nan" included).
String8 valueToStrep(String8 const& text);
String8 valueToStrep(Name const& name);
// Without it a literal would convert to bool and print as True.
String8 valueToStrep(char const* text);
String8 valueToStrep(bool v);
String8 valueToStrep(U64 v);
String8 valueToStrep(I64 v);
String8 valueToStrep(double v);
template <std::integral T>
requires(!std::same_as<T, bool>) String8 valueToStrep(T v) {
  if constexpr (std::is_signed_v<T>)
    return valueToStrep(static_cast<I64>(v));
  else
    return valueToStrep(static_cast<U64>(v));
}

using TextIterator = String8::IteratorConst;

// Matches `pattern` at `it` and advances past it. A blank in the pattern
// matches any run of blanks, none included; every other character matches
// itself. A mismatch is a range error and leaves `it` where it happened.
void needString(TextIterator& it, TextIterator const& end, std::string_view pattern);

// Readers of one token each. They skip leading blanks, leave `it` just past
// the token, never read at or past `end`, and raise a range error on text
// they cannot read. The pointer only selects the reader.
String8 sequenceToValue(TextIterator& it, TextIterator const& end, String8*); // quoted
I64 sequenceToValue(TextIterator& it, TextIterator const& end, I64*);         // decimal
bool sequenceToValue(TextIterator& it, TextIterator const& end, bool*);       // True, False
// A double as valueToStrep writes it, a leading + or exponent allowed.
double sequenceToValue(TextIterator& it, TextIterator const& end, double*);
// An enumerator's name: quoted, or bare (a run of letters, digits and
// underscores, none at all giving the empty name).
String8 sequenceToName(TextIterator& it, TextIterator const& end);

// Raises the range error of a text whose attribute `attr` could not be read.
[[noreturn]] void rethrowFromDeserializeAttr(Exception const& cause, std::string_view attr);

// Reading a whole text as one value, the one rule of every text form:
// blanks before and after the value are allowed (the readers skip those
// before it); anything else after it is the range error "junk at column
// %lld deserializing %s", the column being the 0-based offset of the first
// character after the value that is not a blank.
//
// needEndOfText: from `it` on, only blanks may be left of `text`.
// strepToValueWith: the value `read` reads off a cursor at the start of
// `text`, then needEndOfText; what `read` raises passes through.
void needEndOfText(String8 const& text, TextIterator it);
template <class Read> auto strepToValueWith(String8 const& text, Read const& read) {
  TextIterator it = text.begin();
  TextIterator const end = text.end();
  auto value = read(it, end);
  needEndOfText(text, it);
  return value;
}

// A whole text as one T: a value type through its constructor from a
// cursor, anything else through its sequenceToValue.
template <class T> T strepToValue(String8 const& text) {
  return strepToValueWith(text, [](TextIterator& it, TextIterator const& end) {
    if constexpr (std::constructible_from<T, TextIterator&, TextIterator const&>)
      return T(it, end);
    else
      return sequenceToValue(it, end, static_cast<T*>(nullptr));
  });
}

} // namespace Kiv
