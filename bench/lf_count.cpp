// The machine's limit for a program that looks at every byte of a log: the file cut into as many
// slices as this process may use processors, each read by a thread of its own with pread into
// an aligned buffer, its LF bytes counted. Prints the count.
//
//   quon_lfcount FILE

#include <fcntl.h>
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

std::uint64_t count_lf(int fd, std::uint64_t from, std::uint64_t to) {
  char* buf = static_cast<char*>(std::aligned_alloc(4096, kBlock));
  std::uint64_t lf = 0;
  for (std::uint64_t at = from; at < to;) {
    const ssize_t got =
        pread(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, to - at)),
              static_cast<off_t>(at));
    if (got <= 0) break;
    for (const char* p = buf; (p = static_cast<const char*>(
                                   std::memchr(p, '\n', static_cast<std::size_t>(buf + got - p))));
         ++p)
      ++lf;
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
