#pragma once
// A compact hash index from names (any bytes; up to 4 GiB each) to a number, for the tally's hot
// path: one probe per line, the names kept in one arena, no allocation per lookup.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quon {

// Equal bytes; short names are compared a word at a time without a call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  while (n >= 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
    a += 8;
    b += 8;
    n -= 8;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

inline std::uint64_t load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline std::uint32_t load32(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// A fast hash of a name. The last bytes are read as one word that ends with the name (it may
// overlap the word before), never byte by byte.
inline std::uint64_t hash_name(std::string_view s) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = (n + 1) * kMul;
  const auto mix = [&h](std::uint64_t w) {
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  };
  if (n >= 8) {
    const char* const last = p + n - 8;
    for (; p < last; p += 8) mix(load64(p));
    mix(load64(last));
  } else if (n >= 4) {
    mix(load32(p) | (static_cast<std::uint64_t>(load32(p + n - 4)) << 32));
  } else if (n > 0) {
    mix(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[n / 2]) << 8) |
        (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16));
  }
  h ^= h >> 32;
  h *= kMul;
  return h ^ (h >> 29);
}

class NameIndex {
 public:
  struct Found {
    std::int32_t* value;
    bool inserted;
    std::size_t item;  // the item number of the key
  };

  // The value of key, or a new item holding fresh when key is not there yet.
  Found find_or_insert(std::string_view key, std::int32_t fresh) {
    return find_or_insert(key, hash_name(key), fresh);
  }
  // The same, with hash_name(key) worked out already.
  Found find_or_insert(std::string_view key, std::uint64_t h, std::int32_t fresh) {
    if ((items_.size() + 1) * 2 > slots_.size()) grow();
    std::size_t i = h & mask_;
    const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32) | 1u;
    for (;;) {
      Slot& slot = slots_[i];
      if (slot.item == 0) {
        items_.push_back({arena_.size(), static_cast<std::uint32_t>(key.size()), fresh});
        arena_.append(key);
        slot = {tag, static_cast<std::uint32_t>(items_.size())};
        return {&items_.back().value, true, items_.size() - 1};
      }
      if (slot.tag == tag) {
        Item& item = items_[slot.item - 1];
        if (item.len == key.size() && same_bytes(arena_.data() + item.off, key.data(), key.size()))
          return {&item.value, false, slot.item - 1u};
      }
      i = (i + 1) & mask_;
    }
  }

  std::string_view key(std::size_t item) const {
    return std::string_view(arena_.data() + items_[item].off, items_[item].len);
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t item = 0;  // item number + 1; 0 is an empty slot
  };
  struct Item {
    std::uint64_t off;  // where the key starts in the arena
    std::uint32_t len;
    std::int32_t value;
  };

  void grow() {
    const std::size_t n = slots_.empty() ? 64 : slots_.size() * 2;
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    for (std::size_t k = 0; k < items_.size(); ++k) {
      const std::uint64_t h = hash_name(key(k));
      std::size_t i = h & mask_;
      while (slots_[i].item != 0) i = (i + 1) & mask_;
      slots_[i] = {static_cast<std::uint32_t>(h >> 32) | 1u, static_cast<std::uint32_t>(k + 1)};
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<Item> items_;
  std::string arena_;
};

}  // namespace quon
