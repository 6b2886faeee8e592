#pragma once
// Large arrays of the table straight from the system's pages, given back to it as soon as they
// are freed: kept by the allocator instead, the freed ones would stay in the process while the
// next ones are made. Small ones come from the allocator, cheaper for a small log.

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quon {

// bytes of zero pages; throws std::bad_alloc when the system has none.
inline void* map_pages(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Large arrays are read at random: fewer, larger pages miss the TLB less.
  if (bytes >= (2u << 20)) madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}
// bytes of zero pages, each made only when first written: for a list of which little is used.
// Throws std::bad_alloc when the system has none.
inline void* map_lazy_pages(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}
// bytes (a multiple of kHugePage) of zero pages starting on a huge page boundary, asked to be
// huge pages; throws std::bad_alloc when the system has none.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline void* map_huge_pages(std::size_t bytes) {
  char* const p = static_cast<char*>(
      mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (p == MAP_FAILED) throw std::bad_alloc();
  const std::size_t skip =
      (kHugePage - reinterpret_cast<std::uintptr_t>(p) % kHugePage) % kHugePage;
  if (skip > 0) munmap(p, skip);
  munmap(p + skip + bytes, kHugePage - skip);
  madvise(p + skip, bytes, MADV_HUGEPAGE);
  return p + skip;
}
// Asks that the huge pages whole within bytes at p, an array of the allocator's that is about
// to be written end to end, be huge pages: a large table's arrays written after the scan fault
// in a few pages at a time instead of one small page in every 4 KiB. Smaller arrays are left as
// they are: a huge page at the edge of one would count against their memory.
inline void advise_huge_pages(const void* p, std::size_t bytes) {
  constexpr std::size_t kAdvisedFrom = std::size_t{8} << 20;
  if (bytes < kAdvisedFrom) return;
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (from + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t end = (from + bytes) / kHugePage * kHugePage;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
// The pages of bytes at p, mapped by map_pages(), given back to the system; reading them again
// would read zeros.
inline void give_back_pages(void* p, std::size_t bytes) {
  madvise(p, bytes, MADV_DONTNEED);
}
inline void unmap_pages(void* p, std::size_t bytes) {
  munmap(p, bytes);
}

// Whether a T of zero bytes is a value-initialised T: an integer, or an atomic one held as the
// integer itself.
template <typename T>
struct ZeroBytesAreValue : std::bool_constant<std::is_integral_v<T>> {};
template <typename U>
struct ZeroBytesAreValue<std::atomic<U>>
    : std::bool_constant<std::is_integral_v<U> && sizeof(std::atomic<U>) == sizeof(U) &&
                         std::atomic<U>::is_always_lock_free> {};

// Makes every page of bytes at p, mapped by map_pages(), at once, as zeros; false where the
// system cannot. One call makes them far sooner than a write to each, and a large index is
// made while the threads wait on it.
inline bool make_pages_now(void* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  return madvise(p, bytes, MADV_POPULATE_WRITE) == 0;
#else
  (void)p;
  (void)bytes;
  return false;
#endif
}

template <typename T>
class Pages {
 public:
  Pages() = default;
  // n objects, value-initialised. May throw std::bad_alloc.
  explicit Pages(std::size_t n) : n_(n) {
    if (n == 0) return;
    mapped_ = bytes() >= kMapFrom;
    data_ = static_cast<T*>(mapped_ ? map_pages(bytes())
                                    : ::operator new (bytes(), std::align_val_t{alignof(T)}));
    // Pages fresh from the system hold zeros: where a T's zero bytes are its value, they are
    // only made.
    if (mapped_ && ZeroBytesAreValue<T>::value && make_pages_now(data_, bytes())) return;
    std::uninitialized_value_construct_n(data_, n_);
  }
  ~Pages() { release(); }
  Pages(Pages&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        n_(std::exchange(other.n_, 0)),
        mapped_(other.mapped_) {}
  Pages& operator=(Pages&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      n_ = std::exchange(other.n_, 0);
      mapped_ = other.mapped_;
    }
    return *this;
  }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  T& operator[](std::size_t k) const { return data_[k]; }
  T* get() const { return data_; }
  std::size_t size() const { return n_; }

 private:
  std::size_t bytes() const { return n_ * sizeof(T); }
  void release() {
    if (data_ == nullptr) return;
    if constexpr (!std::is_trivially_destructible_v<T>) std::destroy_n(data_, n_);
    if (mapped_)
      unmap_pages(data_, bytes());
    else
      ::operator delete (data_, std::align_val_t{alignof(T)});
    data_ = nullptr;
    n_ = 0;
  }

  static constexpr std::size_t kMapFrom = 1u << 20;
  T* data_ = nullptr;
  std::size_t n_ = 0;
  bool mapped_ = false;
};

}  // namespace quon
