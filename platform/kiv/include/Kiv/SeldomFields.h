// Fields an entity seldom sets, kept apart from it until one is set.
#pragma once

#include <memory>

namespace Kiv {

// A block of fields `T` (default-constructible, every field at its default
// value when made) that costs the owner one pointer while none was set.
// Reads of a block never made see the defaults of one shared block, which
// nobody writes; the first write makes the owner's own. The block, once
// made, lives as long as its owner: readers may keep references into it.
template <class T> class SeldomFields {
public:
  SeldomFields() noexcept = default;
  SeldomFields(SeldomFields const&) = delete;
  SeldomFields& operator=(SeldomFields const&) = delete;

  // The block to change what it holds, or null while none was made.
  T* ifMade() noexcept { return block_.get(); }
  T const& get() const noexcept { return block_ ? *block_ : defaults(); }
  // The block to write into, made on first use.
  T& set() {
    if (!block_) block_ = std::make_unique<T>();
    return *block_;
  }
  // The block that storing `v` into `field` writes: the owner's own, made
  // now unless `v` is what a block never made holds there, when it is null
  // and nothing changes. Once the block is made, this is one test.
  template <class F, class V> T* forChange(F T::*field, V const& v) {
    if (block_) [[likely]]
      return block_.get();
    if (defaults().*field == v) return nullptr;
    return &set();
  }

private:
  static T const& defaults() noexcept {
    static T const none;
    return none;
  }
  std::unique_ptr<T> block_;
};

} // namespace Kiv
