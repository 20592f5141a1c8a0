// Small helpers the test suites share.
#pragma once

#include <Kiv/GenericIf.h>

#include <string>
#include <vector>

namespace testsupport {

// The text of the E that `f` raises, or "<none>".
template <class E, class F> std::string errorOf(F const& f) {
  try {
    f();
  } catch (E const& e) {
    return e.what();
  }
  return "<none>";
}

// A generic argument list of `elements`, in order.
inline Kiv::Ptr<Kiv::GenericIf> list(std::vector<Kiv::Ptr<Kiv::GenericIf>> const& elements) {
  auto l = Kiv::make<Kiv::GenericIf::List_>();
  for (auto const& e : elements)
    l->elementIs(e);
  return l;
}

} // namespace testsupport
