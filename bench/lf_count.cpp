// The machine's limit for a program that looks at every byte of a log: the file cut into as many
// slices as this process may use processors, each read by a thread of its own with pread into
// an aligned buffer, its LF bytes counted by the widest vectors the processor has (AVX2, else
// SSE2), 64 bytes a step: no call a line. Prints the count.
//
//   quon_lfcount FILE

#include <fcntl.h>
#include <immintrin.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBlock = 1u << 20;

std::uint64_t lf_plain(const char* p, std::size_t n) {
  return static_cast<std::uint64_t>(std::count(p, p + n, '\n'));
}

std::uint64_t lf_sse2(const char* p, std::size_t n) {
  const __m128i lf = _mm_set1_epi8('\n');
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
      mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))}
              << (16 * k);
    }
    count += static_cast<std::uint64_t>(__builtin_popcountll(mask));
  }
  return count + lf_plain(p + i, n - i);
}

[[gnu::target("avx2,popcnt")]] std::uint64_t lf_avx2(const char* p, std::size_t n) {
  const __m256i lf = _mm256_set1_epi8('\n');
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const std::uint64_t mask =
        std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf)))} |
        std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lf)))}
            << 32;
    count += static_cast<std::uint64_t>(_mm_popcnt_u64(mask));
  }
  return count + lf_plain(p + i, n - i);
}

using Counter = std::uint64_t (*)(const char*, std::size_t);
Counter widest() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? lf_avx2 : lf_sse2;
}

std::uint64_t count_lf(int fd, std::uint64_t from, std::uint64_t to) {
  static const Counter count = widest();
  char* buf = static_cast<char*>(std::aligned_alloc(4096, kBlock));
  std::uint64_t lf = 0;
  for (std::uint64_t at = from; at < to;) {
    const ssize_t got =
        pread(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, to - at)),
              static_cast<off_t>(at));
    if (got <= 0) break;
    lf += count(buf, static_cast<std::size_t>(got));
    at += static_cast<std::uint64_t>(got);
  }
  std::free(buf);
  return lf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quon_lfcount FILE\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  cpu_set_t set;
  unsigned threads = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    threads = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Slices of whole blocks, as many as threads.
  const std::uint64_t blocks = (size + kBlock - 1) / kBlock;
  std::atomic<std::uint64_t> total{0};
  std::vector<std::thread> running;
  for (unsigned t = 0; t < threads; ++t) {
    const std::uint64_t from = std::min(size, blocks * t / threads * kBlock);
    const std::uint64_t to = std::min(size, blocks * (t + 1) / threads * kBlock);
    running.emplace_back([&total, fd, from, to] { total += count_lf(fd, from, to); });
  }
  for (std::thread& thread : running) thread.join();
  std::printf("%llu\n", static_cast<unsigned long long>(total.load()));
  return 0;
}
