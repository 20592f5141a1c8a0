/*
 * Turns four value types into text and back, and prints them to streams. The public functions at
 * the bottom go through two templates: print builds the text and parse reads the same form. Both
 * walk the field list in ValueFields, so the fields are named in one place and the order of that
 * list is the printed order. parse fills a local object, so text that is refused throws before any
 * caller gets a value.
 */
#include "ValueFields.h"

#include <Inventory/Cause.h>
#include <Kiv/Text.h>

#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace Inventory {

namespace {

using It = Kiv::String8::IteratorConst;

// Preferred to the template below for a bool, which would otherwise be widened to a number, true
// becoming 1.
void appendField(std::string& s, bool v) { s += Kiv::valueToStrep(v).view(); }
template <class T> void appendField(std::string& s, T v) {
  // An enum goes to the model's own valueToStrep, found through its namespace, and so appears by
  // name.
  if constexpr (std::is_enum_v<T>)
    s += valueToStrep(v).view();
  else
    s += Kiv::valueToStrep(static_cast<Kiv::U64>(v)).view();
}

void readField(It& it, It const& end, bool& v) {
  // The null pointer is never read; its type alone selects which conversion runs.
  v = Kiv::sequenceToValue(it, end, static_cast<bool*>(nullptr));
}
template <class T> void readField(It& it, It const& end, T& v) {
  if constexpr (std::is_enum_v<T>) {
    v = sequenceToValue(it, end, static_cast<T*>(nullptr));
  } else {
    // Text comes from outside: a number the field cannot hold is refused,
    // not cut down to its low bits.
    Kiv::I64 n = Kiv::sequenceToValue(it, end, static_cast<Kiv::I64*>(nullptr));
    // For a U8 field 255 passes, while 256 and -1 are refused. The sign is tested before the cast,
    // which would turn -1 into the largest U64.
    if (n < 0 || static_cast<Kiv::U64>(n) > std::numeric_limits<T>::max())
      Kiv::throwRangeException(Kiv::format("%lld is out of range", static_cast<long long>(n)));
    v = static_cast<T>(n);
  }
}

template <class V> Kiv::String8 print(V const& v) {
  std::string s = "Value('Inventory::";
  s += ValueFields<V>::name;
  s += "', ** {";
  // The first field gets only an opening quote, later ones a comma as well: fields a and b give
  // 'a': x, 'b': y. With no fields the braces stay empty.
  char const* separator = "'";
  std::apply(
      [&](auto const&... f) {
        ((s += separator, separator = ", '", s += f.name, s += "': ", appendField(s, v.*f.member)),
         ...);
      },
      ValueFields<V>::fields);
  s += "})";
  return s;
}

// Stores the field named `name`; false when V has none of that name.
template <class V> bool readNamed(It& it, It const& end, V& v, Kiv::String8 const& name) {
  auto read = [&](auto const& f) {
    if (f.name != name.view()) return false;
    try {
      readField(it, end, v.*f.member);
    } catch (Kiv::RangeException const& e) {
      Kiv::rethrowFromDeserializeAttr(e, f.name);
    }
    return true;
  };
  // The fold stops at the first match, so the text of one value is read once.
  return std::apply([&](auto const&... f) { return (read(f) || ...); }, ValueFields<V>::fields);
}

// Fields may come in any order; one not named keeps its default.
template <class V> V parse(It& it, It const& end) {
  constexpr std::string_view type = ValueFields<V>::name;
  V v;
  Kiv::needString(it, end, " Value");
  Kiv::needString(it, end, " (");
  Kiv::needString(it, end, " 'Inventory::" + std::string(type) + "'");
  Kiv::needString(it, end, " ,");
  Kiv::needString(it, end, " **");
  Kiv::needString(it, end, " {");
  for (bool first = true;; first = false) {
    Kiv::needString(it, end, " ");
    // Has to come before the test for the closing brace, which dereferences the iterator.
    if (it == end)
      Kiv::throwRangeException(Kiv::format("premature end of value type %.*s",
                                           static_cast<int>(type.size()), type.data()));
    if (*it == '}') break;
    // A comma is required from the second field on. A name given twice is accepted, and the later
    // value wins.
    if (!first) Kiv::needString(it, end, ", ");
    Kiv::String8 name = Kiv::sequenceToValue(it, end, static_cast<Kiv::String8*>(nullptr));
    Kiv::needString(it, end, " : ");
    if (!readNamed(it, end, v, name))
      Kiv::throwRangeException(Kiv::String8(type) + " has no such attribute: " + name.view());
  }
  Kiv::needString(it, end, "} ");
  Kiv::needString(it, end, ") ");
  return v;
}

} // namespace

Cause::Cause(It& it, It const& end) : Cause(parse<Cause>(it, end)) {}
PsocCause::PsocCause(It& it, It const& end) : PsocCause(parse<PsocCause>(it, end)) {}
PageFaultCause::PageFaultCause(It& it, It const& end)
    : PageFaultCause(parse<PageFaultCause>(it, end)) {}
ExternalVoltageRail::ExternalVoltageRail(It& it, It const& end)
    : ExternalVoltageRail(parse<ExternalVoltageRail>(it, end)) {}

Kiv::String8 valueToStrep(Cause const& v) { return print(v); }
Kiv::String8 valueToStrep(PsocCause const& v) { return print(v); }
Kiv::String8 valueToStrep(PageFaultCause const& v) { return print(v); }
Kiv::String8 valueToStrep(ExternalVoltageRail const& v) { return print(v); }

std::ostream& operator<<(std::ostream& os, Cause const& v) { return os << print(v); }
std::ostream& operator<<(std::ostream& os, PsocCause const& v) { return os << print(v); }
std::ostream& operator<<(std::ostream& os, PageFaultCause const& v) { return os << print(v); }
std::ostream& operator<<(std::ostream& os, ExternalVoltageRail const& v) { return os << print(v); }

} // namespace Inventory
