#pragma once
// One pass over the lines of a block in place, one look at each line's first 64 bytes: where
// it ends and where its commas stand, found at once with the widest vectors the processor has
// (AVX2, else SSE2; the form is chosen once at run time, and a plain machine reads every line
// through the LineReader instead). Most lines of a long log are older than the earliest limit:
// such a line is told by its first three commas and its date read as one number, and passed
// over there. Every other line goes on with its commas, so that its fields are not looked for
// again.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tally/log_line.h"
#include "text/plain_block.h"

namespace quon::detail {

struct PassedLines {
  std::uint64_t lines = 0;  // lines passed over or handed on
  std::size_t bytes = 0;    // their bytes, line ends included
  std::uint64_t old = 0;    // lines passed over
};

inline constexpr std::size_t kLineWindow = 64;

// Where the date of a line p[0, len) that may be old stands, its commas among its first 64
// bytes in commas: the line begins with "(", its first three fields hold no empty one and end
// among those bytes, it is no upload, and its date has ten characters or more.
inline bool date_of_old_line(const char* p, std::uint64_t commas, unsigned& date) {
  const std::uint64_t after1 = commas & (commas - 1);
  const std::uint64_t after2 = after1 & (after1 - 1);
  if (p[0] != '(' || after2 == 0) return false;  // fewer than three commas
  const unsigned c1 = static_cast<unsigned>(std::countr_zero(commas));
  const unsigned c2 = static_cast<unsigned>(std::countr_zero(after1));
  // Of the three fields only the user's may be empty (the marker begins with "(", and a date
  // of ten characters is none): no comma right after the first, none among the ten bytes after
  // the second (the third comma, which ends the date, lies past them; c2 + 1 < 64 as it does).
  if ((commas >> (c1 + 1) & 1) != 0 || (after1 >> (c2 + 1) & 0x3FF) != 0) return false;
  if (c1 == 3 && p[1] == 'U' && p[2] == ')') return false;
  date = c2 + 1;
  return true;
}

// The line is old when its date's key lies before the earliest limit and is not written year
// first. judge_line() finds such a line old, and no other line is.
inline bool old_key(std::uint64_t key, std::uint64_t earliest) {
  return key < earliest && !year_first_key(key);
}

// The walk over the lines, a window at a time: each form finds the LF and comma bits of a
// window for walk(), and does besides: Form::key(p, at), the key word of a date field of ten
// characters or more at p (at bytes into the line), read as log_date_word() reads it;
// Form::lf_in(p, n), the first LF of p[0, n), or n.
template <typename Form, typename Sink, bool kLook>
class LineWalk {
 public:
  // sink: copied, so that what it holds stays at hand through the walk.
  LineWalk(const char* data, std::size_t n, std::uint64_t earliest, const Sink& sink)
      : data_(data), n_(n), earliest_(earliest), sink_(sink) {}
  // The whole walk, a window at a time: window(p, lf, commas) sets the bits of the window at p.
  template <typename Window>
  [[gnu::always_inline]] PassedLines walk(Window&& window) {
    while (room()) {
      std::uint64_t lf;
      std::uint64_t commas;
      if constexpr (kLook) {
        if (!pass_old(window, lf, commas)) break;
      } else {
        window(data_ + s_, lf, commas);
      }
      if (!step(lf, commas)) break;
    }
    return done();
  }

 private:
  bool room() const { return s_ + kLineWindow <= n_; }
  // Passes over the old lines from here, one after the other in a loop of its own (most lines of
  // a long log: the loop keeps what it needs at hand, not what the sink does). False once the
  // window of the line reached does not fit; else true, with the bits of its window: a line not
  // old, or one longer than it.
  template <typename Window>
  [[gnu::always_inline]] bool pass_old(Window&& window, std::uint64_t& lf, std::uint64_t& commas) {
    static_assert(kLook);
    const char* const data = data_;
    const std::size_t n = n_;
    const std::uint64_t earliest = earliest_;
    std::size_t s = s_;
    std::uint64_t lines = r_.lines;
    bool more = false;
    while (s + kLineWindow <= n) {
      window(data + s, lf, commas);
      if (lf == 0) {
        more = true;
        break;
      }
      const char* const p = data + s;
      unsigned date;
      if (!date_of_old_line(p, commas & (lf ^ (lf - 1)), date) ||
          !old_key(Form{}.key(p + date, date), earliest)) {
        more = true;
        break;
      }
      s += static_cast<unsigned>(std::countr_zero(lf)) + 1u;
      ++lines;
    }
    r_.old += lines - r_.lines;
    s_ = s;
    r_.lines = lines;
    return more;
  }
  // False once the walk ends here.
  [[gnu::always_inline]] bool step(std::uint64_t lf, std::uint64_t commas) {
    const char* const p = data_ + s_;
    std::size_t end;  // of the LF, from p
    if (lf != 0) {
      end = static_cast<std::size_t>(std::countr_zero(lf));
    } else {
      end = kLineWindow + Form{}.lf_in(p + kLineWindow, n_ - s_ - kLineWindow);
      if (s_ + end == n_) return false;
    }
    // The commas after the line's LF are the next line's (no LF among the bytes: none of them
    // are).
    commas &= lf ^ (lf - 1);
    if constexpr (kLook) {
      // An old line is told by its commas, its line end left unread (a line whose window holds
      // its LF was looked at by pass_old()).
      unsigned date;
      if (lf == 0 && date_of_old_line(p, commas, date) &&
          old_key(Form{}.key(p + date, date), earliest_)) {
        ++r_.lines;
        ++r_.old;
        s_ += end + 1;
        return true;
      }
    }
    const std::size_t len = end - (end > 0 && p[end - 1] == '\r');
    const std::uint64_t k = r_.lines;
    s_ += end + 1;
    ++r_.lines;
    if (!sink_(std::string_view(p, len), commas, k, s_)) {
      --r_.lines;
      return false;
    }
    return true;
  }
  PassedLines done() {
    r_.bytes = s_;
    return r_;
  }

  const char* data_;
  std::size_t n_;
  std::uint64_t earliest_;
  Sink sink_;
  std::size_t s_ = 0;
  PassedLines r_;
};

#if defined(__SSE2__)
struct Sse2Lines {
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

template <bool kLook, typename Sink>
PassedLines pass_lines_sse2(const char* data, std::size_t n, std::uint64_t earliest, Sink& sink) {
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i comma = _mm_set1_epi8(',');
  const auto window = [nl, comma](const char* p, std::uint64_t& lf, std::uint64_t& commas) {
    lf = 0;
    commas = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const auto bits = [](__m128i eq) {
        return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(eq))};
      };
      lf |= bits(_mm_cmpeq_epi8(bytes, nl)) << (16 * k);
      commas |= bits(_mm_cmpeq_epi8(bytes, comma)) << (16 * k);
    }
  };
  return LineWalk<Sse2Lines, Sink, kLook>(data, n, earliest, sink).walk(window);
}
#endif

#if defined(__x86_64__)
[[gnu::target(QUON_AVX2_TARGET)]] inline std::uint64_t avx2_bits(__m256i eq) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(eq))};
}

// The key by one shuffle of the field's first 16 bytes where they lie inside the window, the LF
// 32 bytes at a time.
struct Avx2Lines {
  [[gnu::target(QUON_AVX2_TARGET)]] std::uint64_t key(const char* p, unsigned at) const {
    if (at > kLineWindow - 16) return Sse2Lines{}.key(p, at);
    // The key's bytes, the last first: day, month, year.
    const __m128i order = _mm_setr_epi8(4, 3, 1, 0, 9, 8, 7, 6, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi8(bytes, order)));
  }
  [[gnu::target(QUON_AVX2_TARGET)]] std::size_t lf_in(const char* p, std::size_t n) const {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const unsigned lf = static_cast<unsigned>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))));
      if (lf != 0) return i + static_cast<std::size_t>(std::countr_zero(lf));
    }
    return i + Sse2Lines{}.lf_in(p + i, n - i);
  }
};

template <bool kLook, typename Sink>
[[gnu::target(QUON_AVX2_TARGET)]] PassedLines pass_lines_avx2(const char* data, std::size_t n,
                                                              std::uint64_t earliest, Sink& sink) {
  const __m256i nl = _mm256_set1_epi8('\n');
  const __m256i comma = _mm256_set1_epi8(',');
  const auto window = [ nl, comma ](const char* p, std::uint64_t& lf, std::uint64_t& commas)
      __attribute__((target(QUON_AVX2_TARGET))) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    lf = avx2_bits(_mm256_cmpeq_epi8(low, nl)) | avx2_bits(_mm256_cmpeq_epi8(high, nl)) << 32;
    commas = avx2_bits(_mm256_cmpeq_epi8(low, comma)) | avx2_bits(_mm256_cmpeq_epi8(high, comma))
                                                            << 32;
  };
  return LineWalk<Avx2Lines, Sink, kLook>(data, n, earliest, sink).walk(window);
}
#endif

// Walks the whole lines of data[0, n) (each CR right before an LF, no 1A; the first line at
// data) as long as the next line's first 64 bytes and its LF lie inside n: each line old by
// earliest (the key word of an earliest limit of eight bytes; 0 makes none old) is passed over;
// each other line, without its line end, goes to sink(line, commas, k, end): its commas among
// its first 64 bytes (LogFields), the lines before it in this walk, and the bytes up to the end
// of its line end. The walk ends where sink returns false: that line is not among those the
// result counts, its bytes are. Vectors::none walks no line. look false: no line is looked at as
// an old one, every one goes to sink (where old lines are few, that look costs more than it saves).
template <typename Sink>
PassedLines pass_lines(const char* data, std::size_t n, std::uint64_t earliest, Vectors vectors,
                       Sink& sink, bool look = true) {
  switch (vectors) {
#if defined(__x86_64__)
    case Vectors::avx2:
      return look ? pass_lines_avx2<true>(data, n, earliest, sink)
                  : pass_lines_avx2<false>(data, n, earliest, sink);
#endif
#if defined(__SSE2__)
    case Vectors::sse2:
      return look ? pass_lines_sse2<true>(data, n, earliest, sink)
                  : pass_lines_sse2<false>(data, n, earliest, sink);
#endif
    default:
      return {};
  }
}

}  // namespace quon::detail
