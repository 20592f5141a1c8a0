// Counts the allocations a piece of code makes through operator new, which
// NewCount.cpp replaces for the program that links it.
#pragma once

namespace testsupport {

void newCountStart() noexcept;
// The allocations since newCountStart; counting stops.
int newCountStop() noexcept;

template <class F> int allocationsOf(F const& f) {
  newCountStart();
  f();
  return newCountStop();
}

} // namespace testsupport
