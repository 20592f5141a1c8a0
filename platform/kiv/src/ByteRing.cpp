/*
 * Holds bytes in a fixed-size ring addressed by offsets that wrap. front and back each expose only
 * one contiguous span, so data or room that wraps takes two calls.
 */
#include <Kiv/ByteRing.h>
#include <Kiv/Exception.h>

#include <algorithm>
#include <cstring>

namespace Kiv {

ByteRing::ByteRing(U32 capacity) : capacity_(capacity) {
  if (capacity == 0 || capacity > kMaxCapacity) throwRangeException("ByteRing capacity");
  data_.reset(new U8[capacity]);
}

// With capacity 8, a start index of 6 and n 5, two bytes fill the end and three go to index 0.
void ByteRing::copyIn(U32 at, U8 const* bytes, U32 n) noexcept {
  if (n == 0) return;
  U32 const i = index(at);
  U32 const first = std::min(n, capacity_ - i);
  std::memcpy(&data_[i], bytes, first);
  std::memcpy(&data_[0], bytes + first, n - first);
}

void ByteRing::copyOut(U32 at, U8* out, U32 n) const noexcept {
  U32 const first = capacity_ - at;
  std::memcpy(out, &data_[at], first);
  std::memcpy(out + first, &data_[0], n - first);
}

void ByteRing::poke(U32 offset, U8 const* bytes, U32 n) noexcept { copyIn(offset, bytes, n); }

U8 const* ByteRing::front(U32& n) const noexcept {
  n = std::min(committed_, capacity_ - head_);
  return &data_[head_];
}

U8* ByteRing::back(U32& n) noexcept {
  U32 const i = index(committed_);
  n = std::min(freeSpace(), capacity_ - i);
  return &data_[i];
}

} // namespace Kiv
