#include "text/byte_source.h"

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

FdSource::FdSource(int fd) : fd_(fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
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
