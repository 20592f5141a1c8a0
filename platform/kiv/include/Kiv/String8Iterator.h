// A text received piece by piece.
#pragma once

#include <Kiv/String8.h>

#include <string>
#include <string_view>

namespace Kiv {

// A text that arrives in pieces: the characters so far and how many the
// whole text has. Each piece says how many characters were left from where
// it starts; a piece that does not continue the text held starts a new one
// (its sender began the text anew). A fresh one holds the complete empty
// text.
class String8::Iterator {
public:
  Iterator() = default;

  // Takes a piece that began with `rest` characters left to send; the
  // piece holds at most `rest` characters.
  void pieceIs(U32 rest, std::string_view piece);

  bool complete() const noexcept { return text_.size() == size_; }
  // The characters received so far, and the size of the whole.
  U32 received() const noexcept { return static_cast<U32>(text_.size()); }
  U32 size() const noexcept { return size_; }
  String8 string() const { return String8(std::string_view(text_)); }

private:
  std::string text_;
  U32 size_ = 0;
};

inline void String8::Iterator::pieceIs(U32 rest, std::string_view piece) {
  if (complete() || rest != size_ - text_.size()) {
    text_.clear();
    size_ = rest;
  }
  text_.append(piece);
}

} // namespace Kiv
