#include <Kiv/ByteRing.h>
#include <Kiv/Exception.h>

#include <algorithm>
#include <cstring>

namespace Kiv {

ByteRing::ByteRing(U32 capacity) : capacity_(capacity) {
  if (capacity == 0 || capacity > kMaxCapacity) throwRangeException("ByteRing capacity");
  data_.reset(new U8[capacity]);
}

void ByteRing::copyIn(U32 at, U8 const* bytes, U32 n) noexcept {
  if (n == 0) return;
  U32 const i = index(at);
  U32 const first = std::min(n, capacity_ - i);
  std::memcpy(&data_[i], bytes, first);
  std::memcpy(&data_[0], bytes + first, n - first);
}

void ByteRing::peek(U32 offset, U8* out, U32 n) const noexcept {
  if (n == 0) return;
  U32 const i = index(offset);
  U32 const first = std::min(n, capacity_ - i);
  std::memcpy(out, &data_[i], first);
  std::memcpy(out + first, &data_[0], n - first);
}

void ByteRing::poke(U32 offset, U8 const* bytes, U32 n) noexcept { copyIn(offset, bytes, n); }

void ByteRing::consume(U32 n) noexcept {
  head_ = index(n);
  committed_ -= n;
}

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
