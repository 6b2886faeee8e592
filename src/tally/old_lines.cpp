#include "tally/old_lines.h"

#include <bit>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tally/log_line.h"

namespace quon::detail {
namespace {

constexpr std::size_t kWindow = 64;

// Where the date of a line p[0, len) that may be old stands, its commas among its first 64
// bytes in commas: the line begins with "(", its first three fields hold no empty one and end
// among those bytes, it is no upload, and its date has ten characters or more.
inline bool date_of_old_line(const char* p, std::size_t len, std::uint64_t commas, unsigned& date) {
  if (len == 0 || p[0] != '(' || commas == 0) return false;
  const unsigned c1 = static_cast<unsigned>(std::countr_zero(commas));
  commas &= commas - 1;
  if (commas == 0) return false;
  const unsigned c2 = static_cast<unsigned>(std::countr_zero(commas));
  commas &= commas - 1;
  if (commas == 0) return false;
  const unsigned c3 = static_cast<unsigned>(std::countr_zero(commas));
  // The commas after the line's end are the next line's: the third must come before it.
  if (c3 >= len || c2 == c1 + 1 || c3 == c2 + 1 || c3 - c2 - 1 < 10) return false;
  if (c1 == 3 && p[1] == 'U' && p[2] == ')') return false;
  date = c2 + 1;
  return true;
}

// The line is old when its date's key lies before the earliest limit and is not written year
// first. judge_line() finds such a line old, and no other line is.
inline bool old_key(std::uint64_t key, std::uint64_t earliest) {
  return key < earliest && ((key >> 48 & 0xFF) != '-' || (key & 0xFF) != '-');
}

// What a form of the walk does besides its window: the key word of a date field of ten
// characters or more at p (at bytes into the line), read as log_date_word() reads it, and the
// first LF of p[0, n), or n.
#if defined(__SSE2__)
struct Sse2Form {
  std::uint64_t key(const char* p, unsigned) const {
    std::uint64_t key;
    log_date_word(std::string_view(p, 10), key);
    return key;
  }
  std::size_t lf_in(const char* p, std::size_t n) const {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const unsigned lf =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
      if (lf != 0) return i + static_cast<std::size_t>(std::countr_zero(lf));
    }
    const void* at = std::memchr(p + i, '\n', n - i);
    return at == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(at) - p);
  }
};
#endif

// The walk over the lines, a window of 64 bytes at a time: each form finds the LF and comma
// bits of the window at p() and hands them to step().
template <typename Form>
class Walk {
 public:
  Walk(const char* data, std::size_t n, std::uint64_t earliest)
      : data_(data), n_(n), earliest_(earliest) {}
  bool room() const { return s_ + kWindow <= n_; }
  const char* p() const { return data_ + s_; }
  // False once the walk ends here.
  [[gnu::always_inline]] bool step(std::uint64_t lf, std::uint64_t commas) {
    const char* const p = data_ + s_;
    std::size_t end;  // of the LF, from p
    if (lf != 0) {
      end = static_cast<std::size_t>(std::countr_zero(lf));
    } else {
      end = kWindow + Form{}.lf_in(p + kWindow, n_ - s_ - kWindow);
      if (s_ + end == n_) return false;
    }
    const std::size_t len = end - (end > 0 && p[end - 1] == '\r');
    unsigned date;
    if (!date_of_old_line(p, len, commas, date) ||
        !old_key(Form{}.key(p + date, date), earliest_)) {
      r_.found = true;
      r_.line = len;
      r_.with_end = end + 1;
      return false;
    }
    ++r_.lines;
    s_ += end + 1;
    return true;
  }
  OldLines done() {
    r_.bytes = s_;
    return r_;
  }

 private:
  const char* data_;
  std::size_t n_;
  std::uint64_t earliest_;
  std::size_t s_ = 0;
  OldLines r_;
};

#if defined(__SSE2__)
OldLines pass_sse2(const char* data, std::size_t n, std::uint64_t earliest) {
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i comma = _mm_set1_epi8(',');
  Walk<Sse2Form> walk(data, n, earliest);
  for (; walk.room();) {
    std::uint64_t lf = 0;
    std::uint64_t commas = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(walk.p() + 16 * k));
      const auto bits = [](__m128i eq) {
        return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(eq))};
      };
      lf |= bits(_mm_cmpeq_epi8(bytes, nl)) << (16 * k);
      commas |= bits(_mm_cmpeq_epi8(bytes, comma)) << (16 * k);
    }
    if (!walk.step(lf, commas)) break;
  }
  return walk.done();
}
#endif

#if defined(__x86_64__)
[[gnu::target("avx2")]] inline std::uint64_t bits_avx2(__m256i eq) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(eq))};
}

// The key by one shuffle of the field's first 16 bytes where they lie inside the window, the LF
// 32 bytes at a time.
struct Avx2Form {
  [[gnu::target("avx2")]] std::uint64_t key(const char* p, unsigned at) const {
    if (at > kWindow - 16) return Sse2Form{}.key(p, at);
    // The key's bytes, the last first: day, month, year.
    const __m128i order = _mm_setr_epi8(4, 3, 1, 0, 9, 8, 7, 6, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi8(bytes, order)));
  }
  [[gnu::target("avx2")]] std::size_t lf_in(const char* p, std::size_t n) const {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const unsigned lf = static_cast<unsigned>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))));
      if (lf != 0) return i + static_cast<std::size_t>(std::countr_zero(lf));
    }
    return i + Sse2Form{}.lf_in(p + i, n - i);
  }
};

[[gnu::target("avx2")]] OldLines pass_avx2(const char* data, std::size_t n,
                                           std::uint64_t earliest) {
  const __m256i nl = _mm256_set1_epi8('\n');
  const __m256i comma = _mm256_set1_epi8(',');
  Walk<Avx2Form> walk(data, n, earliest);
  for (; walk.room();) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(walk.p()));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(walk.p() + 32));
    const std::uint64_t lf =
        bits_avx2(_mm256_cmpeq_epi8(low, nl)) | bits_avx2(_mm256_cmpeq_epi8(high, nl)) << 32;
    const std::uint64_t commas =
        bits_avx2(_mm256_cmpeq_epi8(low, comma)) | bits_avx2(_mm256_cmpeq_epi8(high, comma)) << 32;
    if (!walk.step(lf, commas)) break;
  }
  return walk.done();
}
#endif

}  // namespace

OldLines pass_old_lines(const char* data, std::size_t n, std::uint64_t earliest, Vectors vectors) {
  switch (vectors) {
#if defined(__x86_64__)
    case Vectors::avx2:
      return pass_avx2(data, n, earliest);
#endif
#if defined(__SSE2__)
    case Vectors::sse2:
      return pass_sse2(data, n, earliest);
#endif
    default:
      return {};
  }
}

}  // namespace quon::detail
