#include "bulletin/file_facts.h"

#include <unistd.h>

#include <cerrno>

#include "bulletin/bulletin.h"
#include "text/byte_source.h"

namespace quon::detail {

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The directory part of path, with its slash ("" for a name in the current directory).
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The whole of a file, from its start.
bool read_all(int fd, std::string& bytes) {
  bytes.clear();
  char buf[64 * 1024];
  for (off_t at = 0;;) {
    const ssize_t got = retry_on_eintr([&] { return pread(fd, buf, sizeof buf, at); });
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buf, static_cast<std::size_t>(got));
    at += got;
  }
}

bool write_all_at(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = retry_on_eintr([&] {
      return pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    });
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// path names "$$temp" of the current directory, which the run writes and removes.
bool is_first_pass_file(const std::string& path) {
  if (base_of(path) != kTempPath) return false;
  const std::string directory = directory_of(path);
  struct stat here {};
  struct stat there {};
  return stat(".", &here) == 0 && stat(directory.empty() ? "." : directory.c_str(), &there) == 0 &&
         same_file(here, there);
}

}  // namespace quon::detail
