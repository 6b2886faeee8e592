#pragma once
// Arrays that grow by resize() only to be written whole at once, by threads: their new elements
// are left as the pages hold them, not written first one by one, so that each page is touched
// once, by the thread that writes it.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quon::detail {

template <typename T>
struct UnwrittenTail : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnwrittenTail<U>;
  };
  UnwrittenTail() = default;
  template <typename U>
  UnwrittenTail(const UnwrittenTail<U>&) noexcept {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) > 0) ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The keys a table's entries are sorted by.
using Keys = std::vector<std::uint64_t, UnwrittenTail<std::uint64_t>>;

}  // namespace quon::detail
