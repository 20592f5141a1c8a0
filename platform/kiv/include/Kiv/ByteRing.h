// The bounded byte buffer under every connection.
#pragma once

#include <Kiv/Ptr.h>
#include <Kiv/Types.h>

#include <cstring>
#include <memory>

namespace Kiv {

// A bounded ring of bytes. Its front part is committed: a reader may see
// it. Behind it the writer stages the bytes of a message it is still
// building, and may drop them; so a message becomes visible whole or not at
// all. Offsets count from the front of the committed part.
class ByteRing : public PtrInterface {
public:
  static constexpr U32 kMaxCapacity = U32{1} << 30;

  // A capacity of 0 or above kMaxCapacity is a range error.
  explicit ByteRing(U32 capacity);

  U32 capacity() const noexcept { return capacity_; }
  U32 committed() const noexcept { return committed_; }
  U32 staged() const noexcept { return staged_; }
  U32 freeSpace() const noexcept { return capacity_ - committed_ - staged_; }

  // Appends to the staged part; false, appending nothing, when it does not
  // fit. Inline: a record is a handful of small appends.
  bool stage(U8 const* bytes, U32 n) noexcept {
    if (n > freeSpace()) return false;
    U32 const at = index(committed_ + staged_);
    if (n <= capacity_ - at)
      std::memcpy(&data_[at], bytes, n);
    else
      copyIn(committed_ + staged_, bytes, n);
    staged_ += n;
    return true;
  }
  // Stages `n` bytes in place and returns where they are, for the caller to
  // write; null, staging nothing, unless they fit in one piece.
  U8* stageSpan(U32 n) noexcept {
    if (n > freeSpace()) return nullptr;
    U32 const at = index(committed_ + staged_);
    if (n > capacity_ - at) return nullptr;
    staged_ += n;
    return &data_[at];
  }
  // Overwrites staged bytes, `offset` counted from the staged part's start.
  void stagedAtIs(U32 offset, U8 const* bytes, U32 n) noexcept {
    U32 const at = index(committed_ + offset);
    if (n <= capacity_ - at)
      std::memcpy(&data_[at], bytes, n);
    else
      copyIn(committed_ + offset, bytes, n);
  }
  void commit() noexcept {
    committed_ += staged_;
    staged_ = 0;
  }
  void stagedDrop() noexcept { staged_ = 0; }

  // Reads or overwrites `n` committed bytes from `offset`; the caller keeps
  // `offset + n` within committed(). Inline: a record is read a few bytes
  // at a time, nearly always from one piece.
  void peek(U32 offset, U8* out, U32 n) const noexcept {
    U32 const at = index(offset);
    if (n <= capacity_ - at)
      std::memcpy(out, &data_[at], n);
    else
      copyOut(at, out, n);
  }
  // The first `n` committed bytes in place, when they lie in one piece;
  // else null. The caller keeps `n` within committed().
  U8 const* frontSpan(U32 n) const noexcept {
    return n <= capacity_ - head_ ? &data_[head_] : nullptr;
  }
  // The `n` committed bytes from `offset` in place, when they lie in one
  // piece; else null. The caller keeps `offset + n` within committed().
  U8 const* span(U32 offset, U32 n) const noexcept {
    U32 const at = index(offset);
    return n <= capacity_ - at ? &data_[at] : nullptr;
  }
  void poke(U32 offset, U8 const* bytes, U32 n) noexcept;
  // Releases `n` committed bytes at the front.
  void consume(U32 n) noexcept {
    head_ = index(n);
    committed_ -= n;
  }

  // The committed bytes that lie contiguous at the front, for sending.
  U8 const* front(U32& n) const noexcept;
  // The free bytes that lie contiguous after the committed part while
  // nothing is staged, for receiving; `received(n)` commits what was put there.
  U8* back(U32& n) noexcept;
  void received(U32 n) noexcept { committed_ += n; }

private:
  U32 index(U32 offset) const noexcept {
    U32 const i = head_ + offset; // both below 2^30: no overflow
    return i >= capacity_ ? i - capacity_ : i;
  }
  void copyIn(U32 at, U8 const* bytes, U32 n) noexcept;
  // The bytes from index `at` on, across the end of the ring.
  void copyOut(U32 at, U8* out, U32 n) const noexcept;

  std::unique_ptr<U8[]> data_;
  U32 capacity_;
  U32 head_ = 0;
  U32 committed_ = 0;
  U32 staged_ = 0;
};

} // namespace Kiv
