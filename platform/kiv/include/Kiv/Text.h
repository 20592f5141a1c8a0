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
// True and False.
String8 valueToStrep(String8 const& text);
String8 valueToStrep(Name const& name);
// Without it a literal would convert to bool and print as True.
String8 valueToStrep(char const* text);
String8 valueToStrep(bool v);
String8 valueToStrep(U64 v);
String8 valueToStrep(I64 v);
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

// Raises the range error of a text whose attribute `attr` could not be read.
[[noreturn]] void rethrowFromDeserializeAttr(Exception const& cause, std::string_view attr);

// Raises the range error for a text with something left after its value.
[[noreturn]] void throwJunkAfterValue(String8 const& text, TextIterator const& at);

// Reads a whole text as one T: a value type through its constructor from a
// cursor, anything else through its sequenceToValue. Text left over is an
// error.
template <class T> T strepToValue(String8 const& text) {
  TextIterator it = text.begin();
  TextIterator const end = text.end();
  T value = [&] {
    if constexpr (std::constructible_from<T, TextIterator&, TextIterator const&>)
      return T(it, end);
    else
      return sequenceToValue(it, end, static_cast<T*>(nullptr));
  }();
  if (it != end) throwJunkAfterValue(text, it);
  return value;
}

} // namespace Kiv
