/*
 * Turns values into text and reads them back. The value readers share one shape: they take an
 * iterator by reference, skip leading blanks, parse from there and leave the iterator just past
 * what they took; a mismatch throws a range exception that shows the text standing there. Writers
 * and readers mirror each other, so the quoting and escapes of a string, the words True and False
 * and the digits of a double are read back as they were written. The error texts are built with
 * the printf-style format().
 */
#include <Kiv/Text.h>

#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Kiv {

namespace {

bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void skipBlanks(TextIterator& it, TextIterator const& end) noexcept {
  while (it != end && isBlank(*it))
    ++it;
}

String8 quoted(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 2);
  s += '\'';
  for (char c : text) {
    // A quote or backslash inside the text gets a backslash, so it's becomes 'it\'s' and the
    // reader can tell an inner quote from the closing one.
    if (c == '\'' || c == '\\') s += '\\';
    s += c;
  }
  s += '\'';
  return s;
}

// What stands at `it`, as a reader's error shows it: its next few
// characters in double quotes, or the end of the text.
std::string found(TextIterator const& it, TextIterator const& end) {
  constexpr std::ptrdiff_t kShown = 16;
  std::ptrdiff_t const left = end - it;
  if (left <= 0) return "the end of the text";
  std::string s = "\"";
  s.append(it.ptr(), static_cast<std::size_t>(left < kShown ? left : kShown));
  return s + (left > kShown ? "...\"" : "\"");
}

// Matches `word` whole at `it`; advances only on a match.
bool takeWord(TextIterator& it, TextIterator const& end, std::string_view word) noexcept {
  if (end - it < static_cast<std::ptrdiff_t>(word.size())) return false;
  if (std::string_view(it.ptr(), word.size()) != word) return false;
  it += static_cast<std::ptrdiff_t>(word.size());
  return true;
}

} // namespace

String8 format(char const* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list again;
  // vsnprintf uses up its va_list, so the second pass over a long text needs a copy taken before
  // the first.
  va_copy(again, args);
  char small[128];
  int n = std::vsnprintf(small, sizeof small, pattern, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return String8();
  }
  // n leaves out the terminating zero: 127 characters still fit in small, 128 need the second
  // pass.
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(again);
    return String8(std::string_view(small, static_cast<std::size_t>(n)));
  }
  std::string big(static_cast<std::size_t>(n), '\0');
  std::vsnprintf(big.data(), big.size() + 1, pattern, again);
  va_end(again);
  return String8(big);
}

String8 valueToStrep(String8 const& text) { return quoted(text.view()); }
String8 valueToStrep(Name const& name) { return quoted(name.view()); }
String8 valueToStrep(char const* text) { return quoted(text); }
String8 valueToStrep(bool v) { return v ? "True" : "False"; }
String8 valueToStrep(U64 v) { return format("%llu", static_cast<unsigned long long>(v)); }
String8 valueToStrep(I64 v) { return format("%lld", static_cast<long long>(v)); }
// Without a precision to_chars gives the shortest text that reads back
// exactly, in the C locale whatever the process's.
String8 valueToStrep(double v) {
  // The shortest exact form takes at most 24 characters, as in -2.2250738585072014e-308. No
  // terminating zero is written, so the length comes from r.ptr.
  char text[32];
  std::to_chars_result const r = std::to_chars(text, text + sizeof text, v);
  return String8(std::string_view(text, static_cast<std::size_t>(r.ptr - text)));
}

void needString(TextIterator& it, TextIterator const& end, std::string_view pattern) {
  for (char c : pattern) {
    // A blank in the pattern matches any run of blanks, even an empty one; any other character has
    // to match exactly.
    if (isBlank(c)) {
      skipBlanks(it, end);
    } else if (it != end && *it == c) {
      ++it;
    } else {
      // A nonblank character of the pattern led here, so both searches find something and the
      // trimmed pattern is not empty.
      std::size_t first = pattern.find_first_not_of(" \t\n\r");
      std::size_t last = pattern.find_last_not_of(" \t\n\r");
      std::string_view shown = pattern.substr(first, last - first + 1);
      throwRangeException(format("expected \"%.*s\", found %s", static_cast<int>(shown.size()),
                                 shown.data(), found(it, end).c_str()));
    }
  }
}

// The unnamed pointer is not read: its type picks the overload, which a return type alone cannot
// do.
String8 sequenceToValue(TextIterator& it, TextIterator const& end, String8*) {
  skipBlanks(it, end);
  if (it == end || *it != '\'')
    throwRangeException(format("expected a quoted string, found %s", found(it, end).c_str()));
  // Reading goes on in a copy, so if the closing quote is missing `it` still stands at the opening
  // one and the error shows the string from its start.
  TextIterator p = it;
  ++p;
  std::string text;
  auto const unterminated = [&] {
    throwRangeException(format("unterminated string %s", found(it, end).c_str()));
  };
  for (;;) {
    if (p == end) unterminated();
    char c = *p++;
    if (c == '\'') break;
    // The character after a backslash is taken as it is: \n gives the letter n, not a line break.
    if (c == '\\') {
      if (p == end) unterminated();
      c = *p++;
    }
    text += c;
  }
  it = p;
  return text;
}

I64 sequenceToValue(TextIterator& it, TextIterator const& end, I64*) {
  skipBlanks(it, end);
  TextIterator p = it;
  bool negative = p != end && *p == '-';
  if (negative) ++p;
  if (p == end || *p < '0' || *p > '9')
    throwRangeException(format("expected a number, found %s", found(it, end).c_str()));
  auto const outOfRange = [&] {
    TextIterator q = p;
    while (q != end && *q >= '0' && *q <= '9')
      ++q;
    throwRangeException(format("number out of range: %.*s", static_cast<int>(q - it), it.ptr()));
  };
  // Accumulate towards the negative side, which holds the one extra value.
  I64 n = 0;
  constexpr I64 kMin = INT64_MIN;
  for (; p != end && *p >= '0' && *p <= '9'; ++p) {
    int digit = *p - '0';
    // Tests before multiplying, as signed overflow is undefined. With n at -922337203685477580,
    // digit 8 passes and gives exactly kMin; digit 9 moves the bound to -922337203685477579 and is
    // refused.
    if (n < (kMin + digit) / 10) outOfRange();
    n = n * 10 - digit;
  }
  if (!negative) {
    if (n == kMin) outOfRange();
    n = -n;
  }
  it = p;
  return n;
}

bool sequenceToValue(TextIterator& it, TextIterator const& end, bool*) {
  skipBlanks(it, end);
  if (takeWord(it, end, "True")) return true;
  if (takeWord(it, end, "False")) return false;
  throwRangeException(format("expected True or False, found %s", found(it, end).c_str()));
}

double sequenceToValue(TextIterator& it, TextIterator const& end, double*) {
  skipBlanks(it, end);
  char const* first = it.ptr();
  char const* const last = end.ptr();
  // from_chars takes a minus sign only.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
  double v = 0;
  // For "+-5" or a lone "+" the plus was left in place, and from_chars rejects it as no number.
  std::from_chars_result const r = std::from_chars(first, last, v);
  if (r.ec == std::errc::invalid_argument)
    throwRangeException(format("expected a number, found %s", found(it, end).c_str()));
  if (r.ec == std::errc::result_out_of_range)
    throwRangeException(
        format("number out of range: %.*s", static_cast<int>(r.ptr - it.ptr()), it.ptr()));
  // Measured from `it`, not from `first`, so a skipped plus sign is counted too.
  it += r.ptr - it.ptr();
  return v;
}

String8 sequenceToName(TextIterator& it, TextIterator const& end) {
  skipBlanks(it, end);
  if (it != end && *it == '\'') return sequenceToValue(it, end, static_cast<String8*>(nullptr));
  // An unquoted name ends at the first character that is no letter, digit or underscore. If that
  // is the very first one, the result is empty and nothing is thrown.
  TextIterator const start = it;
  while (it != end && isNameChar(*it))
    ++it;
  return String8(std::string_view(start.ptr(), static_cast<std::size_t>(it - start)));
}

void rethrowFromDeserializeAttr(Exception const& cause, std::string_view attr) {
  throwRangeException(
      format("attribute %.*s: %s", static_cast<int>(attr.size()), attr.data(), cause.what()),
      cause.context());
}

void needEndOfText(String8 const& text, TextIterator it) {
  // `it` is the caller's by value and does not move there. For "12 x" read up to the blank, the
  // error names column 3, counted from 0.
  skipBlanks(it, text.end());
  if (it != text.end())
    throwRangeException(format("junk at column %lld deserializing %s",
                               static_cast<long long>(it - text.begin()), text.c_str()));
}

} // namespace Kiv
