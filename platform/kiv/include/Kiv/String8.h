// Shared, immutable, counted text.
#pragma once

#include <Kiv/Ptr.h>
#include <Kiv/Types.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace Kiv {

class KivType;

// The framework's stable 32-bit text hash (FNV-1a); collections and the
// attribute log rely on it being the same in every process.
U32 hashText(std::string_view text) noexcept;

// Text shared by count: copies are cheap and never copy the characters.
// Always NUL-terminated; equality and order are by content.
class String8 {
public:
  // A position in the text, for parsers that read it piece by piece. It
  // knows its text's bounds, so a writer can tell where it stands in the
  // text and how much is left, NUL bytes and all.
  class IteratorConst {
  public:
    IteratorConst() noexcept = default;
    char operator*() const noexcept { return *p_; }
    char const* ptr() const noexcept { return p_; }
    // Where it stands in its text, and the text's size.
    std::ptrdiff_t offset() const noexcept { return p_ - first_; }
    std::size_t textSize() const noexcept { return static_cast<std::size_t>(last_ - first_); }
    // True while it stands within its text, its end included.
    bool inText() const noexcept { return first_ <= p_ && p_ <= last_; }
    IteratorConst& operator++() noexcept {
      ++p_;
      return *this;
    }
    IteratorConst operator++(int) noexcept {
      IteratorConst const was = *this;
      ++p_;
      return was;
    }
    IteratorConst& operator+=(std::ptrdiff_t n) noexcept {
      p_ += n;
      return *this;
    }
    friend std::ptrdiff_t operator-(IteratorConst a, IteratorConst b) noexcept {
      return a.p_ - b.p_;
    }
    friend bool operator==(IteratorConst a, IteratorConst b) noexcept { return a.p_ == b.p_; }

  private:
    friend class String8;
    IteratorConst(char const* first, char const* p, char const* last) noexcept
        : first_(first), p_(p), last_(last) {}
    char const* first_ = nullptr;
    char const* p_ = nullptr;
    char const* last_ = nullptr;
  };
  // A text that arrives in pieces (Kiv/String8Iterator.h).
  class Iterator;

  String8() noexcept = default;
  String8(char const* text) : String8(std::string_view(text)) {}
  String8(std::string_view text);
  String8(std::string const& text) : String8(std::string_view(text)) {}
  String8(String8 const& other) noexcept : rep_(other.rep_) {
    if (rep_) detail::countAdd(rep_->refs, 1);
  }
  String8(String8&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  String8& operator=(String8 const& other) noexcept {
    String8 copy(other);
    std::swap(rep_, copy.rep_);
    return *this;
  }
  String8& operator=(String8&& other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~String8() {
    if (rep_ && detail::countSub(rep_->refs, 1) == 0) release(rep_);
  }

  std::size_t size() const noexcept { return rep_ ? rep_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  char const* c_str() const noexcept { return rep_ ? rep_->text : kEmptyText; }
  std::string_view view() const noexcept { return {c_str(), size()}; }
  std::string str() const { return std::string(view()); }
  // Worked out once per text and kept with it: keys are hashed on every
  // lookup.
  U32 hash() const noexcept {
    if (!rep_) return kEmptyHash;
    U32 const h = std::atomic_ref<U32>(rep_->hash).load(std::memory_order_relaxed);
    return h ? h : hashOf(rep_);
  }

  IteratorConst begin() const noexcept { return {c_str(), c_str(), c_str() + size()}; }
  IteratorConst end() const noexcept { return {c_str(), c_str() + size(), c_str() + size()}; }

  // True when both share one copy of the characters (or both are empty).
  bool sharesTextWith(String8 const& other) const noexcept { return rep_ == other.rep_; }

  friend bool operator==(String8 const& a, String8 const& b) noexcept {
    if (a.rep_ == b.rep_) return true;
    std::size_t const n = a.size();
    if (n != b.size()) return false;
    if (n == 0) return true;
    // Texts whose hashes are known and differ differ: keys in a chain of a
    // map mostly do, and are told apart without reading their characters.
    U32 const ha = std::atomic_ref<U32>(a.rep_->hash).load(std::memory_order_relaxed);
    U32 const hb = std::atomic_ref<U32>(b.rep_->hash).load(std::memory_order_relaxed);
    if (ha && hb && ha != hb) return false;
    return std::memcmp(a.rep_->text, b.rep_->text, n) == 0;
  }
  friend auto operator<=>(String8 const& a, String8 const& b) noexcept {
    return a.view() <=> b.view();
  }

private:
  // The shared characters: their count of holders, size, hash (0 until
  // worked out) and the text with its NUL.
  struct Rep {
    U32 refs;
    U32 size;
    U32 hash;
    char text[1];
  };
  static constexpr U32 kEmptyHash = 2166136261u;
  // The empty text's characters, one object for the process: two literals
  // "" need not be one object, and an empty text's begin and end must be.
  static char const kEmptyText[1];
  static void release(Rep* rep) noexcept;
  static U32 hashOf(Rep* rep) noexcept;
  Rep* rep_ = nullptr; // null is the empty text
};

String8 operator+(String8 const& a, std::string_view b);

std::ostream& operator<<(std::ostream& os, String8 const& s);

// The name of an entity: its key in the collections that hold it.
class Name {
public:
  Name() noexcept = default;
  Name(char const* text) : text_(text) {}
  Name(std::string_view text) : text_(text) {}
  Name(std::string const& text) : text_(text) {}
  Name(String8 text) noexcept : text_(std::move(text)) {}

  String8 const& string() const noexcept { return text_; }
  std::string_view view() const noexcept { return text_.view(); }
  bool empty() const noexcept { return text_.empty(); }
  U32 hash() const noexcept { return text_.hash(); }

  static KivType* _fwkType();

  friend bool operator==(Name const& a, Name const& b) noexcept = default;
  friend auto operator<=>(Name const& a, Name const& b) noexcept = default;

private:
  String8 text_;
};

std::ostream& operator<<(std::ostream& os, Name const& n);

} // namespace Kiv
