#include "text/byte_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace quon {

bool wait_until_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  const int ready = retry_on_eintr([&] { return poll(&p, 1, kQuietFifoSeconds * 1000); });
  if (ready == 0) errno = ETIMEDOUT;
  return ready > 0;
}

namespace {

// A digest of bytes, keyed by the run: a block that changed is told by it without keeping the
// block. Two lanes of 64 bits, each a multiply and rotate a word.
class Digest {
 public:
  Digest() : a_(key() ^ 0x9E3779B97F4A7C15ull), b_(key() * 0xC2B2AE3D27D4EB4Full) {}
  void add(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, data + i, std::min<std::size_t>(8, n - i));
      a_ = std::rotl((a_ ^ w) * 0x9FB21C651E98DF25ull, 29);
      b_ = std::rotl((b_ + w) * 0xD6E8FEB86659FD93ull, 37) ^ (b_ >> 23);
    }
    a_ ^= n;
    b_ += n;
  }
  void finish(std::uint64_t (&out)[2]) const {
    out[0] = mix(a_ ^ std::rotl(b_, 17));
    out[1] = mix(b_ + a_);
  }

 private:
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  static std::uint64_t key() {
    static const std::uint64_t k =
        mix(static_cast<std::uint64_t>(getpid()) << 32 ^ static_cast<std::uint64_t>(time(nullptr)) ^
            reinterpret_cast<std::uintptr_t>(&k));
    return k;
  }
  std::uint64_t a_;
  std::uint64_t b_;
};

// The digest of bytes [offset, offset + n) of fd, or fewer where it ends sooner, and how many
// there were; false on a read error.
bool digest_block(int fd, std::uint64_t offset, std::size_t n, std::uint64_t& bytes,
                  std::uint64_t (&digest)[2]) {
  char buf[8192];
  Digest d;
  std::size_t done = 0;
  while (done < n) {
    // Whole words a read but at the end, so that the digest does not hang on where reads ended.
    const std::size_t want = std::min(sizeof buf, n - done);
    std::size_t got_here = 0;
    while (got_here < want) {
      const ssize_t got = retry_on_eintr([&] {
        return ::pread(fd, buf + got_here, want - got_here,
                       static_cast<off_t>(offset + done + got_here));
      });
      if (got < 0) return false;
      if (got == 0) break;
      got_here += static_cast<std::size_t>(got);
    }
    d.add(buf, got_here);
    done += got_here;
    if (got_here < want) break;
  }
  bytes = done;
  d.finish(digest);
  return true;
}

// The size of the regular file open at fd; -1 for any other file.
std::int64_t regular_size(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
}

}  // namespace

void block_unless_fifo(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode)) return;
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

FdSource::FdSource(int fd) : fd_(fd), size_(regular_size(fd)) {}

void FdSource::take_size() {
  size_ = regular_size(fd_);
}

SourceMark FdSource::mark() {
  SourceMark m;
  struct stat st {};
  if (size_ < 0 || fstat(fd_, &st) != 0) return m;
  m.changed_s = st.st_ctim.tv_sec;
  m.changed_ns = st.st_ctim.tv_nsec;
  const std::uint64_t size = static_cast<std::uint64_t>(size_);
  const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(size, kMarkBlock));
  const std::uint64_t tail_at = size > kMarkBlock ? size - kMarkBlock : 0;
  m.size = size_;
  m.known =
      digest_block(fd_, 0, head, m.head_bytes, m.head) &&
      digest_block(fd_, tail_at, static_cast<std::size_t>(size - tail_at), m.tail_bytes, m.tail);
  return m;
}

bool FdSource::still_as(const SourceMark& m) {
  if (!m.known) return true;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || st.st_size < m.size) return false;
  if (st.st_size == m.size &&
      (st.st_ctim.tv_sec != m.changed_s || st.st_ctim.tv_nsec != m.changed_ns))
    return false;
  const std::uint64_t size = static_cast<std::uint64_t>(m.size);
  std::uint64_t bytes = 0;
  std::uint64_t digest[2];
  const auto same = [&](std::uint64_t want, const std::uint64_t(&was)[2]) {
    return bytes == want && digest[0] == was[0] && digest[1] == was[1];
  };
  if (!digest_block(fd_, 0, static_cast<std::size_t>(m.head_bytes), bytes, digest) ||
      !same(m.head_bytes, m.head))
    return false;
  return digest_block(fd_, size - m.tail_bytes, static_cast<std::size_t>(m.tail_bytes), bytes,
                      digest) &&
         same(m.tail_bytes, m.tail);
}

ssize_t FdSource::read_at(char* buf, std::size_t n, std::uint64_t offset) {
  if (size_ >= 0)
    return retry_on_eintr([&] { return ::pread(fd_, buf, n, static_cast<off_t>(offset)); });
  for (;;) {
    const ssize_t got = retry_on_eintr([&] { return ::read(fd_, buf, n); });
    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
    // A FIFO whose writer has sent nothing yet.
    if (!wait_until_ready(fd_, POLLIN)) return -1;
  }
}

ssize_t MemorySource::read_at(char* buf, std::size_t n, std::uint64_t offset) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t k = std::min<std::size_t>(n, bytes_.size() - offset);
  std::memcpy(buf, bytes_.data() + offset, k);
  return static_cast<ssize_t>(k);
}

}  // namespace quon
