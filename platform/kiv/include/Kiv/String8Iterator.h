// A text received piece by piece.
#pragma once

#include <Kiv/String8.h>

#include <string>
#include <string_view>

namespace Kiv {

// A text that arrives in pieces: the characters so far and how many the
// whole text has. Each piece says where it starts in its text and how long
// the whole is, so a piece of a new text is never taken for the rest of the
// one held: the holder only ever holds a prefix of a text its sender had. A
// fresh one holds the complete empty text.
class String8::Iterator {
public:
  Iterator() = default;

  // Takes a piece of a text of `size` characters that starts at `offset`. A
  // piece at offset 0 starts the text anew. One that does not continue what
  // is held exactly (another offset than received(), another size), or that
  // runs past `size`, drops what is held and is not taken: the holder is
  // then incomplete until a piece at offset 0 comes.
  void pieceIs(U32 offset, U32 size, std::string_view piece);
  // What it holds after pieceIs of a piece of `count` characters: known
  // before the piece is read.
  U32 receivedAfter(U32 offset, U32 size, U32 count) const noexcept {
    Taking const t = taking(offset, size, count);
    return t == Taking::start ? count : t == Taking::rest ? received() + count : 0;
  }

  bool complete() const noexcept { return !waiting_ && text_.size() == size_; }
  // The characters received so far, and the size of the whole.
  U32 received() const noexcept { return static_cast<U32>(text_.size()); }
  U32 size() const noexcept { return size_; }
  String8 string() const { return String8(std::string_view(text_)); }

private:
  // What pieceIs does with a piece: start the text with it, add it to
  // what is held, or drop what is held.
  enum class Taking : unsigned char { start, rest, none };
  Taking taking(U32 offset, U32 size, std::size_t count) const noexcept {
    bool const fits = offset <= size && count <= size - offset;
    if (fits && offset == 0) return Taking::start;
    if (fits && !waiting_ && offset == received() && size == size_) return Taking::rest;
    return Taking::none;
  }

  std::string text_;
  U32 size_ = 0;
  bool waiting_ = false; // for a piece at offset 0
};

inline void String8::Iterator::pieceIs(U32 offset, U32 size, std::string_view piece) {
  Taking const t = taking(offset, size, piece.size());
  if (t == Taking::start) {
    text_.assign(piece);
    size_ = size;
    waiting_ = false;
  } else if (t == Taking::rest) {
    text_.append(piece);
  } else {
    // What is held is no longer known to be the sender's text.
    text_.clear();
    size_ = 0;
    waiting_ = true;
  }
}

} // namespace Kiv
