#include <Kiv/Ptr.h>
#include <Kiv/String8.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

namespace Kiv {

U32 hashText(std::string_view text) noexcept {
  U32 h = 2166136261u;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

struct String8::Rep {
  U32 refs;
  U32 size;
  char text[1];
};

String8::String8(std::string_view text) {
  if (text.empty()) return;
  void* mem = std::malloc(offsetof(Rep, text) + text.size() + 1);
  if (!mem) throw std::bad_alloc();
  rep_ = static_cast<Rep*>(mem);
  rep_->refs = 1;
  rep_->size = static_cast<U32>(text.size());
  std::memcpy(rep_->text, text.data(), text.size());
  rep_->text[text.size()] = '\0';
}

String8::String8(String8 const& other) noexcept : rep_(other.rep_) {
  if (rep_) detail::countAdd(rep_->refs, 1);
}

String8& String8::operator=(String8 const& other) noexcept {
  String8 copy(other);
  std::swap(rep_, copy.rep_);
  return *this;
}

String8& String8::operator=(String8&& other) noexcept {
  std::swap(rep_, other.rep_);
  return *this;
}

String8::~String8() {
  if (rep_ && detail::countSub(rep_->refs, 1) == 0) std::free(rep_);
}

std::size_t String8::size() const noexcept { return rep_ ? rep_->size : 0; }
char const* String8::c_str() const noexcept { return rep_ ? rep_->text : ""; }

String8 operator+(String8 const& a, std::string_view b) {
  std::string s(a.view());
  s.append(b);
  return String8(s);
}

std::ostream& operator<<(std::ostream& os, String8 const& s) { return os << s.view(); }
std::ostream& operator<<(std::ostream& os, Name const& n) { return os << n.view(); }

} // namespace Kiv
