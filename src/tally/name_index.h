#pragma once
// Names for the tally's hot path: a fast hash, a name kept in 16 bytes where it is short, the
// bytes of long names, and a compact hash index from names (any bytes; up to 4 GiB each) to a
// value of the caller's type: one probe per lookup, the names kept in one arena, no allocation
// per lookup.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quon {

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

// Equal bytes; short names are compared a word at a time without a call, the last word
// overlapping the one before it.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    if (n <= 16) return load64(a) == load64(b) && load64(a + n - 8) == load64(b + n - 8);
    for (; n > 8; a += 8, b += 8, n -= 8) {
      if (load64(a) != load64(b)) return false;
    }
    return load64(a + n - 8) == load64(b + n - 8);
  }
  if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Copies n bytes, up to 16, without a call: two words that overlap where n is not a multiple.
inline void copy_short(char* to, const char* from, std::size_t n) {
  if (n >= 8) {
    const std::uint64_t first = load64(from);
    const std::uint64_t last = load64(from + n - 8);
    std::memcpy(to, &first, 8);
    std::memcpy(to + n - 8, &last, 8);
  } else if (n >= 4) {
    const std::uint32_t first = load32(from);
    const std::uint32_t last = load32(from + n - 4);
    std::memcpy(to, &first, 4);
    std::memcpy(to + n - 4, &last, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// A number drawn once a run, that every hash of names starts from: names made to share the bits
// of their hashes, and so the slots of a table, share them only in the run they were made for.
std::uint64_t run_seed();

namespace detail {

// The two halves of a 128-bit product folded into one word.
inline std::uint64_t fold_product(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 Wide;
  const Wide r = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
#else
  // The product from four of 32 by 32 bits.
  const std::uint64_t al = a & 0xFFFFFFFFu, ah = a >> 32, bl = b & 0xFFFFFFFFu, bh = b >> 32;
  const std::uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
  const std::uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  const std::uint64_t low = (ll & 0xFFFFFFFFu) | mid << 32;
  const std::uint64_t high = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  return low ^ high;
#endif
}

inline constexpr std::uint64_t kHashA = 0xa0761d6478bd642full;
inline constexpr std::uint64_t kHashB = 0xe7037ed1a0b428dbull;

// hash_name() of a name longer than 16 bytes: a word at a time, the last word ending with the
// name.
inline std::uint64_t hash_long_name(const char* p, std::size_t n, std::uint64_t seed) {
  std::uint64_t h = seed ^ kHashA;
  const char* const last = p + n - 8;
  for (; p < last; p += 8) h = fold_product(h ^ load64(p), kHashB);
  return fold_product(kHashB ^ n, fold_product(h ^ load64(last), kHashA ^ seed));
}

}  // namespace detail

// A name of up to 16 bytes as two words, which may overlap: its first and its last 8 bytes, or
// 4 bytes below 8 bytes, or below 4 bytes its first, middle and last byte in the first word.
// The hash reads a name so, and a name kept in place is compared with these words: the name's
// bytes are read once.
struct ShortName {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  explicit ShortName(std::string_view s) {
    const char* const p = s.data();
    const std::size_t n = s.size();
    if (n >= 8) {
      if (n > 16) return;
      a = load64(p);
      b = load64(p + n - 8);
    } else if (n >= 4) {
      a = load32(p);
      b = load32(p + n - 4);
    } else if (n > 0) {
      const auto byte = [](char c) { return std::uint64_t{static_cast<unsigned char>(c)}; };
      a = byte(p[0]) << 16 | byte(p[n / 2]) << 8 | byte(p[n - 1]);
    }
  }
};

// A fast hash of a name, from seed: a name of up to 16 bytes as its ShortName w (never read
// byte by byte but below 4 bytes), mixed by two 128-bit products.
inline std::uint64_t hash_name(std::string_view s, const ShortName& w, std::uint64_t seed) {
  if (s.size() > 16) return detail::hash_long_name(s.data(), s.size(), seed);
  return detail::fold_product(
      detail::kHashB ^ s.size(),
      detail::fold_product(w.a ^ detail::kHashA, w.b ^ seed ^ detail::kHashB));
}
inline std::uint64_t hash_name(std::string_view s, std::uint64_t seed) {
  return hash_name(s, ShortName(s), seed);
}

// Room for the bytes of long names, given out in blocks that never move.
class NameBytes {
 public:
  // A copy of name that lives as long as this. May throw std::bad_alloc.
  const char* keep(std::string_view name) {
    if (name.size() > kBlock / 4) {
      blocks_.push_back(std::make_unique<char[]>(name.size()));
      std::memcpy(blocks_.back().get(), name.data(), name.size());
      return blocks_.back().get();
    }
    if (kBlock - used_ < name.size() || open_ == nullptr) {
      blocks_.push_back(std::make_unique<char[]>(kBlock));
      open_ = blocks_.back().get();
      used_ = 0;
    }
    char* const at = open_ + used_;
    std::memcpy(at, name.data(), name.size());
    used_ += name.size();
    return at;
  }
  // Takes over the blocks of other.
  void take(NameBytes& other) {
    for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
    other.blocks_.clear();
    other.open_ = nullptr;
  }

 private:
  static constexpr std::size_t kBlock = 64u << 10;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* open_ = nullptr;
  std::size_t used_ = 0;
};

// A name in 16 bytes: up to 12 bytes in place; a longer one as its first 4 bytes and a pointer
// to all of its bytes, kept in a NameBytes.
struct StoredName {
  static constexpr std::size_t kInPlace = 12;
  std::uint32_t length = 0;
  char bytes[kInPlace] = {};

  // name: kept by bytes when longer than kInPlace.
  void set(std::string_view name, NameBytes& bytes_of_long) {
    length = static_cast<std::uint32_t>(name.size());
    if (name.size() <= kInPlace) {
      std::memcpy(bytes, name.data(), name.size());
    } else {
      const char* const whole = bytes_of_long.keep(name);
      std::memcpy(bytes, name.data(), 4);
      std::memcpy(bytes + 4, &whole, sizeof whole);
    }
  }
  std::string_view view() const {
    if (length <= kInPlace) return std::string_view(bytes, length);
    const char* whole;
    std::memcpy(&whole, bytes + 4, sizeof whole);
    return std::string_view(whole, length);
  }
  bool equals(std::string_view name) const {
    if (name.size() != length) return false;
    if (length <= kInPlace) return same_bytes(bytes, name.data(), length);
    return same_bytes(bytes, name.data(), 4) && same_bytes(view().data(), name.data(), length);
  }
  // The same, the name's words read already (words: ShortName(name)).
  bool equals(std::string_view name, const ShortName& words) const {
    if (name.size() != length) return false;
    if (length >= 8 && length <= kInPlace)
      return load64(bytes) == words.a && load64(bytes + length - 8) == words.b;
    if (length >= 4 && length < 8)
      return load32(bytes) == static_cast<std::uint32_t>(words.a) &&
             load32(bytes + length - 4) == static_cast<std::uint32_t>(words.b);
    return equals(name);
  }
};
static_assert(sizeof(StoredName) == 16);

template <typename Value>
class NameIndex {
 public:
  struct Found {
    Value* value;
    bool inserted;
    std::size_t item;  // the item number of the key
  };

  // The value of key, or a new item holding fresh when key is not there yet. A Found's value
  // stays valid until the next insert.
  Found find_or_insert(std::string_view key, Value fresh) {
    return find_or_insert(key, hash(key), fresh);
  }
  std::uint64_t hash(std::string_view key) const { return hash_name(key, seed_); }
  // The same, with hash(key) worked out already.
  Found find_or_insert(std::string_view key, std::uint64_t h, Value fresh) {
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

  // The value of key, or nullptr when it is not there.
  const Value* find(std::string_view key) const {
    if (items_.empty()) return nullptr;
    const std::uint64_t h = hash(key);
    std::size_t i = h & mask_;
    const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32) | 1u;
    for (;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.item == 0) return nullptr;
      if (slot.tag != tag) continue;
      const Item& item = items_[slot.item - 1];
      if (item.len == key.size() && same_bytes(arena_.data() + item.off, key.data(), key.size()))
        return &item.value;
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
    Value value;
  };

  void grow() {
    const std::size_t n = slots_.empty() ? 64 : slots_.size() * 2;
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    for (std::size_t k = 0; k < items_.size(); ++k) {
      const std::uint64_t h = hash(key(k));
      std::size_t i = h & mask_;
      while (slots_[i].item != 0) i = (i + 1) & mask_;
      slots_[i] = {static_cast<std::uint32_t>(h >> 32) | 1u, static_cast<std::uint32_t>(k + 1)};
    }
  }

  std::uint64_t seed_ = run_seed();
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<Item> items_;
  std::string arena_;
};

}  // namespace quon
