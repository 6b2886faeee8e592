#include "text/byte_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quon {

bool wait_until_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  const int ready = retry_on_eintr([&] { return poll(&p, 1, kQuietFifoSeconds * 1000); });
  if (ready == 0) errno = ETIMEDOUT;
  return ready > 0;
}

namespace {

// The bytes [offset, offset + n) of fd, or fewer where it ends sooner; false on a read error.
bool read_block(int fd, std::uint64_t offset, std::size_t n, std::string& bytes) {
  bytes.assign(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = retry_on_eintr([&] {
      return ::pread(fd, bytes.data() + done, n - done, static_cast<off_t>(offset + done));
    });
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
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
  m.known = read_block(fd_, 0, head, m.head) &&
            read_block(fd_, tail_at, static_cast<std::size_t>(size - tail_at), m.tail);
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
  std::string bytes;
  if (!read_block(fd_, 0, m.head.size(), bytes) || bytes != m.head) return false;
  return read_block(fd_, size - m.tail.size(), m.tail.size(), bytes) && bytes == m.tail;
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
