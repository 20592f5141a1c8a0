// Counts the heap a piece of code leaves allocated: every malloc of the
// process (operator new included) goes through the counter while it runs.
#pragma once

#include <cstddef>

namespace bench {

struct HeapUse {
  long long bytes = 0;  // usable bytes allocated less those freed
  long long blocks = 0; // allocations less frees
};

// Counts from now on, from zero.
void heapCountStart() noexcept;
// What was counted since heapCountStart; counting stops.
HeapUse heapCountStop() noexcept;

// The allocator's own figure of the heap in use, mallinfo2().uordblks: whole
// chunks, headers included, and the chunks freed into its per-thread cache
// (which it counts as in use until they are reused).
long long heapInUse() noexcept;

} // namespace bench
