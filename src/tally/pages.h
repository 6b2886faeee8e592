#pragma once
// Arrays of the table straight from the system's pages, given back to it as soon as they are
// freed. The scan makes and frees its large arrays by the thousand; kept by the allocator
// instead, the freed ones would stay in the process while the next ones are made.

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace quon {

template <typename T>
class Pages {
 public:
  Pages() = default;
  // n objects, value-initialised. May throw std::bad_alloc.
  explicit Pages(std::size_t n) : n_(n) {
    if (n == 0) return;
    void* p = mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Large arrays are read at random: fewer, larger pages miss the TLB less.
    if (bytes() >= (2u << 20)) madvise(p, bytes(), MADV_HUGEPAGE);
    data_ = static_cast<T*>(p);
    std::uninitialized_value_construct_n(data_, n_);
  }
  ~Pages() { release(); }
  Pages(Pages&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), n_(std::exchange(other.n_, 0)) {}
  Pages& operator=(Pages&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      n_ = std::exchange(other.n_, 0);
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
    std::destroy_n(data_, n_);
    munmap(data_, bytes());
    data_ = nullptr;
    n_ = 0;
  }

  T* data_ = nullptr;
  std::size_t n_ = 0;
};

}  // namespace quon
