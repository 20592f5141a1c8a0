/*
 * Builds the shared text block behind String8, hashes it, and joins or prints texts. The
 * constructor puts header and characters in one malloc block, which release returns with a single
 * free; empty text allocates nothing. The stored hash starts at zero and is filled in later by
 * hashOf.
 */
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

char const String8::kEmptyText[1] = {};

String8::String8(std::string_view text) {
  if (text.empty()) return;
  void* mem = std::malloc(offsetof(Rep, text) + text.size() + 1);
  if (!mem) throw std::bad_alloc();
  rep_ = static_cast<Rep*>(mem);
  rep_->refs = 1;
  rep_->size = static_cast<U32>(text.size());
  rep_->hash = 0;
  std::memcpy(rep_->text, text.data(), text.size());
  rep_->text[text.size()] = '\0';
}

void String8::release(Rep* rep) noexcept { std::free(rep); }

U32 String8::hashOf(Rep* rep) noexcept {
  U32 const h = hashText(std::string_view(rep->text, rep->size));
  // Threads racing here hash the same characters and store the same value, so relaxed order is
  // enough.
  std::atomic_ref<U32>(rep->hash).store(h, std::memory_order_relaxed);
  return h;
}

String8 operator+(String8 const& a, std::string_view b) {
  std::string s(a.view());
  s.append(b);
  return String8(s);
}

std::ostream& operator<<(std::ostream& os, String8 const& s) { return os << s.view(); }
std::ostream& operator<<(std::ostream& os, Name const& n) { return os << n.view(); }

} // namespace Kiv
