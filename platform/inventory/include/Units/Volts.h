// Physical units of the model.
#pragma once

#include <Kiv/KivType.h>
#include <Kiv/internal/Nbo.h>

#include <bit>
#include <iosfwd>

namespace Kiv::NboAttrLog {
class Out;
class In;
template <class T> struct Codec;
} // namespace Kiv::NboAttrLog

namespace Units {

// A voltage. Compares as IEEE doubles do: -0 equals +0, NaN equals nothing.
class Volts {
public:
  constexpr Volts() noexcept = default;
  constexpr explicit Volts(double value) noexcept : value_(value) {}
  constexpr double value() const noexcept { return value_; }
  static Kiv::KivType* _fwkType();
  friend constexpr bool operator==(Volts a, Volts b) noexcept { return a.value_ == b.value_; }

private:
  double value_ = 0;
};

std::ostream& operator<<(std::ostream& os, Volts v);
// Text form: the number of volts, the shortest text that reads back to the
// same double; the stream adds " V".
Kiv::String8 valueToStrep(Volts v);
Volts kivParse(Kiv::String8 const& text, Volts*);
// Into the attribute log as one double; read back with nextdouble().
Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                 Volts const& v);

} // namespace Units

// A voltage attribute goes as a record of variable size holding one double.
template <> struct Kiv::NboAttrLog::Codec<Units::Volts> {
  static constexpr Kiv::U32 kFixedSize = 0;
  static constexpr Kiv::U32 kValueSize = 8;
  static void write(Kiv::Ptr<Out> const& out, Units::Volts v);
  static void store(Kiv::U8* at, Units::Volts v) noexcept {
    Kiv::nbo::store(at, std::bit_cast<Kiv::U64>(v.value()));
  }
  static Units::Volts read(In& in);
};
