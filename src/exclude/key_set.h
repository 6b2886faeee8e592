#pragma once
// A set of byte strings made once and then only asked, for the FILE.LST index: the strings
// side by side in one block, a flat table of their hashes, and a bitmap of hash bits small
// enough to stay in the cache, so that a string not there costs no trip to memory most often.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quon::detail {

class KeySet {
 public:
  // May throw std::bad_alloc (also past 4 GiB of strings).
  void insert(std::string_view key);
  // Room for n strings of bytes bytes in all, made at once.
  void reserve(std::size_t n, std::size_t bytes);
  bool contains(std::string_view key) const;
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;  // 0: empty
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  static std::uint64_t hash_of(std::string_view key);
  bool maybe(std::uint64_t hash) const;
  bool same(const Slot& slot, std::uint64_t hash, std::string_view key) const;
  bool find(std::string_view key, std::uint64_t hash) const;
  void grow(std::size_t slots);
  void place(const Slot& slot);

  std::string bytes_;
  std::vector<Slot> slots_;
  std::vector<std::uint64_t> bitmap_;
  std::size_t count_ = 0;
};

}  // namespace quon::detail
