#include "text/byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quon {

FdSource::FdSource(int fd) : fd_(fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
}

ssize_t FdSource::read_at(char* buf, std::size_t n, std::uint64_t offset) {
  return retry_on_eintr([&] {
    return size_ >= 0 ? ::pread(fd_, buf, n, static_cast<off_t>(offset)) : ::read(fd_, buf, n);
  });
}

ssize_t MemorySource::read_at(char* buf, std::size_t n, std::uint64_t offset) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t k = std::min<std::size_t>(n, bytes_.size() - offset);
  std::memcpy(buf, bytes_.data() + offset, k);
  return static_cast<ssize_t>(k);
}

}  // namespace quon
