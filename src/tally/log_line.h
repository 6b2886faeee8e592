#pragma once
// The download log's line, as the scan reads it: the fields at "," (empty ones skipped), the
// marker, the date field's key as one number against the limits, a blank in a file field, and
// a line longer than a block gathered into the bytes that can decide it. Each is a pure
// function of the line's bytes; what a line's fields then do to the table is LineTally's.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tally/name_index.h"

namespace quon {

// The fields of a line at ",", one after the other; empty ones are skipped.
class FieldReader {
 public:
  explicit FieldReader(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}
  // The next field; false when the line has no more.
  bool next(std::string_view& field);
  // Whether an empty field was skipped before a field handed out.
  bool skipped_empty() const { return skipped_empty_; }

 private:
  const char* p_;
  const char* end_;
  bool skipped_empty_ = false;
};

namespace detail {

// The first ',' at or after p, or end. Eight bytes at a time where the machine is little-endian
// (the lowest zero byte of the word XOR commas is the first comma); byte by byte elsewhere and for
// the last bytes.
inline const char* next_comma(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kCommas = 0x2C2C2C2C2C2C2C2Cull;
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t x = word ^ kCommas;
      const std::uint64_t zero = (x - kOnes) & ~x & kHighs;
      if (zero != 0) return p + (std::countr_zero(zero) >> 3);
      p += 8;
    }
  }
  while (p < end && *p != ',') ++p;
  return p;
}

}  // namespace detail

inline bool FieldReader::next(std::string_view& field) {
  while (p_ < end_) {
    const char* const stop = detail::next_comma(p_, end_);
    const char* const start = p_;
    p_ = stop + 1;
    if (stop > start) {
      field = std::string_view(start, static_cast<std::size_t>(stop - start));
      return true;
    }
    skipped_empty_ = true;
  }
  return false;
}

// The marker of an upload, "(U)": such a line is never counted.
inline bool is_upload(std::string_view marker) {
  return marker.size() == 3 && marker[0] == '(' && marker[1] == 'U' && marker[2] == ')';
}

namespace detail {

// The commas of a line's first bytes after its first three fields, 16 bytes more at a time as
// the fields need them, up to the first 64 bytes of the line. The fields they bound are read
// from the mask; a field that runs past those bytes, or an empty one, is left to the
// FieldReader.
class LeadCommas {
 public:
  // mask: the commas of the first `loaded` bytes past `next`, where the fourth field starts.
  LeadCommas(std::string_view line, std::uint64_t mask, unsigned loaded, unsigned next)
      : line_(line), mask_(mask), loaded_(loaded), next_(next) {}
  // The next field, when the first bytes hold the comma that ends it and it is not empty.
  bool take(std::string_view& field) {
    while (mask_ == 0) {
      if (!load()) return false;
    }
    const unsigned comma = static_cast<unsigned>(std::countr_zero(mask_));
    if (comma == next_) return false;
    field = std::string_view(line_.data() + next_, comma - next_);
    next_ = comma + 1;
    mask_ &= mask_ - 1;
    return true;
  }
  // Where the field after the last one taken starts.
  std::size_t next() const { return next_; }

 private:
#if defined(__SSE2__)
  std::uint64_t commas_at(unsigned at) const {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line_.data() + at));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(','))));
  }
#endif
  bool load() {
#if defined(__SSE2__)
    if (loaded_ == 64 || loaded_ + 16 > line_.size()) return false;
    mask_ |= commas_at(loaded_) << loaded_;
    loaded_ += 16;
    return true;
#else
    return false;  // the plain walk reads every line
#endif
  }

  std::string_view line_;
  std::uint64_t mask_;  // bit k: byte k is a comma not yet taken
  unsigned loaded_;     // bytes looked at
  unsigned next_;
};

// The marker, user and date of a line from mask, the commas of its first `loaded` bytes, where
// they hold the three fields and no empty one; false, with nothing read, else. When true, rest
// holds the commas after the date.
inline bool first_three_from(std::string_view line, std::uint64_t mask, unsigned loaded,
                             std::string_view& marker, std::string_view& user,
                             std::string_view& date, LeadCommas& rest) {
  const std::uint64_t after_first = mask & (mask - 1);
  const std::uint64_t after_second = after_first & (after_first - 1);
  if (after_second == 0) return false;  // fewer than three commas
  const unsigned first = static_cast<unsigned>(std::countr_zero(mask));
  const unsigned second = static_cast<unsigned>(std::countr_zero(after_first));
  const unsigned third = static_cast<unsigned>(std::countr_zero(after_second));
  if (second == first + 1 || third == second + 1) return false;  // an empty field
  const char* const p = line.data();
  marker = std::string_view(p, first);  // not empty: the line begins with "("
  user = std::string_view(p + first + 1, second - first - 1);
  date = std::string_view(p + second + 1, third - second - 1);
  rest = LeadCommas(line, after_second & (after_second - 1), loaded, third + 1);
  return true;
}

// The same of a line whose first 32 bytes hold them, as in nearly every line: the commas of
// those bytes found at once.
inline bool first_three_fields(std::string_view line, std::string_view& marker,
                               std::string_view& user, std::string_view& date, LeadCommas& rest) {
#if defined(__SSE2__)
  if (line.size() < 32) return false;
  const char* const p = line.data();
  const __m128i commas = _mm_set1_epi8(',');
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const std::uint32_t mask =
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, commas))) |
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, commas))) << 16;
  return first_three_from(line, mask, 32, marker, user, date, rest);
#else
  (void)line, (void)marker, (void)user, (void)date, (void)rest;
  return false;  // the plain walk reads every line
#endif
}

}  // namespace detail

// The fields of one log line, taken as the tests ask for them: most lines are decided by their
// first three, so the fourth and fifth are looked for only after them.
class LogFields {
 public:
  // The commas of a line's first bytes where they are known already: kCommasUnknown, or a bit
  // for each comma among its first min(64, length) bytes (its first never is one).
  static constexpr std::uint64_t kCommasUnknown = 1;
  explicit LogFields(std::string_view line, std::uint64_t commas = kCommasUnknown)
      : line_(line), reader_(line), commas_(commas) {}
  // The marker, user and date fields; false when the line has fewer than three.
  bool first_three(std::string_view& marker, std::string_view& user, std::string_view& date) {
    fast_ = commas_ == kCommasUnknown
                ? detail::first_three_fields(line_, marker, user, date, rest_)
                : detail::first_three_from(line_, commas_, 64, marker, user, date, rest_);
    return fast_ || (reader_.next(marker) && reader_.next(user) && reader_.next(date));
  }
  // After first_three(): the file field, the fifth; false when the line has fewer than five.
  bool file(std::string_view& file) {
    std::string_view fourth;  // says nothing the scan needs
    if (fast_) {
      // From the commas of the first bytes where they hold them, else read on from there.
      if (rest_.take(fourth)) {
        if (rest_.take(file)) return true;
        reader_ = FieldReader(line_.substr(rest_.next()));
        return reader_.next(file);
      }
      reader_ = FieldReader(line_.substr(rest_.next()));
    }
    return reader_.next(fourth) && reader_.next(file);
  }
  // After file(): whether an empty field among the first five was skipped, so that a later field
  // stands in the file's place.
  bool skipped_empty() const { return reader_.skipped_empty(); }

 private:
  std::string_view line_;
  FieldReader reader_;
  std::uint64_t commas_;
  detail::LeadCommas rest_{line_, 0, 64, 0};
  bool fast_ = false;
};

// Key of a log date field MM-DD-YYYY into out[0, 8): year, month, day. False when the field is
// shorter than 10 characters: such a line has no date and is never counted.
inline bool log_date_key(std::string_view field, char out[8]) {
  if (field.size() < 10) return false;
  out[0] = field[6];
  out[1] = field[7];
  out[2] = field[8];
  out[3] = field[9];
  out[4] = field[0];
  out[5] = field[1];
  out[6] = field[3];
  out[7] = field[4];
  return true;
}

// The 8 bytes of a key as one number that orders as the bytes do.
inline std::uint64_t key_word(const char* key) {
  std::uint64_t w;
  std::memcpy(&w, key, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

// The key_word() of log_date_key(field), from two loads where the machine is little-endian: the
// year's bytes, then the month's and the day's.
inline bool log_date_word(std::string_view field, std::uint64_t& word) {
  if (field.size() < 10) return false;
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t month_day;  // M M - D D - Y Y
    std::uint32_t year;
    std::memcpy(&month_day, field.data(), 8);
    std::memcpy(&year, field.data() + 6, 4);
    // The key's bytes in memory order, the year first, read as one number.
    const std::uint64_t md = (month_day & 0xFFFF) | (month_day >> 8 & 0xFFFF0000);
    word = __builtin_bswap64(year | md << 32);
  } else {
    char key[8];
    log_date_key(field, key);
    word = key_word(key);
  }
  return true;
}

// Whether a key word is that of a date written YYYY-MM-DD: its key (bytes 6-9, 0-1, 3-4 of the
// field) has the dashes of bytes 7 and 4 in its second and last places, and never reaches a
// limit.
inline bool year_first_key(std::uint64_t key) {
  return (key >> 48 & 0xFF) == '-' && (key & 0xFF) == '-';
}

// Whether a date key of 8 bytes is on or after a limit; a limit of 8 bytes is one number compare.
class KeyLimit {
 public:
  explicit KeyLimit(std::string_view limit);
  // key: key_word() of the key's 8 bytes.
  bool reached(std::uint64_t key) const {
    return limit_.size() == 8 ? key >= word_ : reached_by_bytes(key);
  }
  // Whether the limit is 8 bytes, so that reached(key) is key >= word().
  bool one_word() const { return limit_.size() == 8; }
  std::uint64_t word() const { return word_; }

 private:
  bool reached_by_bytes(std::uint64_t key) const;
  std::string_view limit_;
  std::uint64_t word_;
};

// Whether s holds a blank: eight bytes at a time where the machine is little-endian, the last
// word overlapping the one before it.
inline bool has_blank(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  if (std::endian::native == std::endian::little && n >= 8) {
    const auto blank_in = [](std::uint64_t word) {
      const std::uint64_t x = word ^ 0x2020202020202020ull;
      return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
    };
    for (; n > 8; p += 8, n -= 8) {
      if (blank_in(load64(p))) return true;
    }
    return blank_in(load64(p + n - 8));
  }
  for (; n > 0; ++p, --n) {
    if (*p == ' ') return true;
  }
  return false;
}

// A line longer than a block, gathered piece by piece into the few bytes the tally reads of it:
// the marker, the user and the date cut to what can still decide anything, the fourth field to
// one byte, the file field whole, nothing after it. Counting the gathered line gives what the
// whole line would, in memory that does not grow with the line.
// A file field longer than kLongestName (a block of a crashed disk, say) is kept as its first
// kLongestName bytes and a stand-in for the rest: "~", its length and a digest of the rest, in
// hex, so that two names that differ only past the bound stay two. No line that fits a block of
// the scan holds such a name: the bound changes no name that a shorter line can hold.
inline constexpr std::size_t kLongestName = 64u << 10;

class LongLine {
 public:
  // longest_user: the longest name a user field could be listed under.
  explicit LongLine(std::size_t longest_user);
  // Starts a line; its first piece must begin with "(".
  void clear();
  // The next piece of the line, without its line end.
  void add(std::string_view piece);
  // The gathered line, once its last piece is added.
  std::string_view line();

 private:
  std::size_t caps_[6];
  std::string kept_;
  int field_ = 0;             // the field being read, from 1; 0 before the first
  std::size_t in_field_ = 0;  // bytes of it seen so far
  bool past_file_ = false;
  std::uint64_t rest_digest_ = 0;  // of the file field's bytes past kLongestName
  bool finished_ = false;
};

}  // namespace quon
