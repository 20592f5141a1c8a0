// A controller's whole state as text, so an owner and its copy compare
// field by field (and a copy in another process can send it back). The
// attributes, the model's and the streamed ones of its sibling levels, come
// from their tables: a new line is compared with no edit here, and a value
// of a type this file cannot print does not compile.
#pragma once

#include <Inventory/Ucd9012ControllerBase.h>
#include <Inventory/Ucd9012ControllerDir.h>

#include <concepts>
#include <sstream>
#include <string>
#include <type_traits>

namespace logtest {

inline void put(std::ostream& os, bool v) { os << v; }
template <std::unsigned_integral T> void put(std::ostream& os, T v) { os << Kiv::U64{v}; }
inline void put(std::ostream& os, Units::Volts v) { os << v.value(); }
inline void put(std::ostream& os, Kiv::String8 const& v) {
  os << v.size() << " '" << v.view() << "'";
}
template <class T>
requires std::is_enum_v<T>
void put(std::ostream& os, T v) { os << static_cast<long long>(v); }
template <class T> void put(std::ostream& os, Kiv::Ptr<T> const& p) {
  os << (p ? std::string(p->name().view()) : std::string("-"));
}

// The scalars, texts and references of `Table`, each after a space.
template <class Table, class E> void putScalars(std::ostream& os, E& e) {
  using Kind = Kiv::AttrKind;
  Table::forEach([&](auto line) {
    using L = decltype(line);
    if constexpr (L::kind == Kind::scalar || L::kind == Kind::text || L::kind == Kind::reference) {
      os << ' ' << L::kName << ' ';
      put(os, L::get(e));
    }
  });
}

// Those of `Table` on one line, then one line per member or entry of each
// collection.
template <class Table, class E> void putTable(std::ostream& os, E& e);

inline std::string describe(Inventory::VoltageRail& r) {
  std::ostringstream os;
  os << "rail " << int(r.fwkKey()) << " '" << r.name().view() << "'";
  putScalars<Inventory::Sensor::VoltageSensor::Attrs>(os, r);
  putTable<Inventory::VoltageRail::Attrs>(os, r);
  return os.str();
}

inline std::string describe(Inventory::Ucd9012ControllerBase& c) {
  std::ostringstream os;
  os << c.name().view() << " device " << int(c.deviceId().value());
  putScalars<Inventory::ComponentBase::Attrs>(os, c);
  putScalars<Inventory::Smbus::Device::Attrs>(os, c);
  putScalars<Inventory::PowerController::Attrs>(os, c);
  putTable<Inventory::Ucd9012ControllerBase::Attrs>(os, c);
  return os.str();
}

template <class Table, class E> void putTable(std::ostream& os, E& e) {
  using Kind = Kiv::AttrKind;
  putScalars<Table>(os, e);
  os << '\n';
  Table::forEach([&](auto line) {
    using L = decltype(line);
    if constexpr (L::kind == Kind::memberCollection) {
      for (auto const& m : L::map(e))
        os << describe(const_cast<std::remove_cvref_t<decltype(m)>&>(m));
    } else if constexpr (L::kind == Kind::valueCollection) {
      for (auto const& entry : L::map(e))
        os << L::kName << ' ' << entry.key() << ' ' << entry.value() << '\n';
    }
  });
}

// A directory and every member, collection by collection, in map order.
inline std::string describe(Inventory::Ucd9012ControllerDir& d) {
  std::string text = "directory " + std::string(d.name().view()) + '\n';
  Inventory::Ucd9012ControllerDir::Attrs::forEach([&](auto line) {
    using L = decltype(line);
    for (auto const& m : L::map(d))
      text +=
          std::string(L::kName) + ": " + describe(const_cast<std::remove_cvref_t<decltype(m)>&>(m));
  });
  return text;
}

} // namespace logtest
