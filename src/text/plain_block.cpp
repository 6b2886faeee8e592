#include "text/plain_block.h"

#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quon::detail {
namespace {

constexpr char kCr = '\r';
constexpr char kEndMark = '\x1a';

bool plain_tail(const char* data, std::size_t n) {
  if (std::memchr(data, kEndMark, n) != nullptr) return false;
  const char* const end = data + n;
  for (const char* p = data;
       (p = static_cast<const char*>(std::memchr(p, kCr, static_cast<std::size_t>(end - p))));) {
    if (p + 1 == end || p[1] != '\n') return false;
    p += 2;
  }
  return true;
}

// Each vector form looks at its bytes and at the bytes one further on (the LF after a CR), so it
// stops a byte short of the end; the tail goes to the plain walk.
#if defined(__SSE2__)
// The bytes at data that are a 1A, or a CR with no LF after it.
inline __m128i bad_sse2(const char* data) {
  const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 1));
  return _mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8(kEndMark)),
                      _mm_andnot_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8('\n')),
                                       _mm_cmpeq_epi8(here, _mm_set1_epi8(kCr))));
}

// The bytes at data that are a CR or a 1A: where a block has none, nothing is bad in it.
inline __m128i cr_or_end_mark_sse2(const char* data) {
  const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  return _mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8(kEndMark)),
                      _mm_cmpeq_epi8(here, _mm_set1_epi8(kCr)));
}

bool plain_sse2(const char* data, std::size_t n) {
  std::size_t i = 0;
  // A log whose lines end with LF alone has its bytes looked at once. The first CR (a log of
  // CR LF, most likely) puts the rest of the block to the whole test.
  for (; i + 65 <= n; i += 64) {
    const __m128i some = _mm_or_si128(
        _mm_or_si128(cr_or_end_mark_sse2(data + i), cr_or_end_mark_sse2(data + i + 16)),
        _mm_or_si128(cr_or_end_mark_sse2(data + i + 32), cr_or_end_mark_sse2(data + i + 48)));
    if (_mm_movemask_epi8(some) != 0) break;
  }
  for (; i + 65 <= n; i += 64) {
    const __m128i bad =
        _mm_or_si128(_mm_or_si128(bad_sse2(data + i), bad_sse2(data + i + 16)),
                     _mm_or_si128(bad_sse2(data + i + 32), bad_sse2(data + i + 48)));
    if (_mm_movemask_epi8(bad) != 0) return false;
  }
  for (; i + 17 <= n; i += 16) {
    if (_mm_movemask_epi8(bad_sse2(data + i)) != 0) return false;
  }
  return plain_tail(data + i, n - i);
}
#endif

#if defined(__x86_64__)
[[gnu::target("avx2")]] inline __m256i bad_avx2(const char* data) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 1));
  return _mm256_or_si256(_mm256_cmpeq_epi8(here, _mm256_set1_epi8(kEndMark)),
                         _mm256_andnot_si256(_mm256_cmpeq_epi8(next, _mm256_set1_epi8('\n')),
                                             _mm256_cmpeq_epi8(here, _mm256_set1_epi8(kCr))));
}

// The same of 32 bytes by one lookup on each byte's low four bits: the byte itself where it is a
// CR or a 1A, never it else (a byte from 80 up looks up 0).
[[gnu::target("avx2")]] inline __m256i cr_or_end_mark_avx2(const char* data) {
  constexpr char x = -1;  // no byte below 80 is FF
  const __m256i either =
      _mm256_setr_epi8(x, x, x, x, x, x, x, x, x, x, kEndMark, x, x, kCr, x, x,  //
                       x, x, x, x, x, x, x, x, x, x, kEndMark, x, x, kCr, x, x);
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(either, here), here);
}

[[gnu::target("avx2")]] bool plain_avx2(const char* data, std::size_t n) {
  std::size_t i = 0;
  for (; i + 129 <= n; i += 128) {
    const __m256i some = _mm256_or_si256(
        _mm256_or_si256(cr_or_end_mark_avx2(data + i), cr_or_end_mark_avx2(data + i + 32)),
        _mm256_or_si256(cr_or_end_mark_avx2(data + i + 64), cr_or_end_mark_avx2(data + i + 96)));
    if (!_mm256_testz_si256(some, some)) break;
  }
  for (; i + 129 <= n; i += 128) {
    const __m256i bad =
        _mm256_or_si256(_mm256_or_si256(bad_avx2(data + i), bad_avx2(data + i + 32)),
                        _mm256_or_si256(bad_avx2(data + i + 64), bad_avx2(data + i + 96)));
    if (!_mm256_testz_si256(bad, bad)) return false;
  }
  for (; i + 33 <= n; i += 32) {
    const __m256i bad = bad_avx2(data + i);
    if (!_mm256_testz_si256(bad, bad)) return false;
  }
  return plain_tail(data + i, n - i);
}

#endif

}  // namespace

Vectors widest_vectors() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2"))
    return Vectors::avx2;
#endif
#if defined(__SSE2__)
  return Vectors::sse2;
#else
  return Vectors::none;
#endif
}

bool only_plain_line_ends(const char* data, std::size_t n, Vectors vectors) {
  switch (vectors) {
#if defined(__x86_64__)
    case Vectors::avx2:
      return plain_avx2(data, n);
#endif
#if defined(__SSE2__)
    case Vectors::sse2:
      return plain_sse2(data, n);
#endif
    default:
      return plain_tail(data, n);
  }
}

bool only_plain_line_ends(const char* data, std::size_t n) {
  using Test = bool (*)(const char*, std::size_t);
  static const Test test = [] {
    switch (widest_vectors()) {
#if defined(__x86_64__)
      case Vectors::avx2:
        return &plain_avx2;
#endif
#if defined(__SSE2__)
      case Vectors::sse2:
        return &plain_sse2;
#endif
      default:
        return &plain_tail;
    }
  }();
  return test(data, n);
}

}  // namespace quon::detail
