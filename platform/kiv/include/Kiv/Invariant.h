// Checks of the invariants that packed state keeps (an observer list's
// regions and walk depth, a hash map's slots), made only in builds that
// define KIV_CHECK_INVARIANTS (the asan preset); elsewhere they cost
// nothing and the condition is not evaluated.
#pragma once

#if KIV_CHECK_INVARIANTS
#include <cstdio>
#include <cstdlib>

namespace Kiv::detail {
[[noreturn, gnu::cold]] inline void invariantFailed(char const* what, char const* file,
                                                    int line) noexcept {
  std::fprintf(stderr, "%s:%d: Kiv invariant broken: %s\n", file, line, what);
  std::abort();
}
} // namespace Kiv::detail

#define KIV_INVARIANT(cond)                                                                        \
  ((cond) ? void(0) : ::Kiv::detail::invariantFailed(#cond, __FILE__, __LINE__))
#else
#define KIV_INVARIANT(cond) ((void)sizeof(!(cond)))
#endif
