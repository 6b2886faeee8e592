#include "bulletin/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "vocabulary/vocabulary.h"

namespace quon {
namespace {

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

// A new file of a random name of fixed length in the directory of path, made exclusively and
// noted among the run's temporary files before it exists; -1 when none can be made.
int create_temporary_beside(const std::string& path, std::string& name) {
  static std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(getpid()));
  const std::string directory = directory_of(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    char base[32];
    std::snprintf(base, sizeof base, ".quon-%012llx.tmp",
                  static_cast<unsigned long long>(random() & 0xffffffffffffull));
    name = directory + base;
    if (!TemporaryFiles::add(name)) break;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    const int error = errno;
    TemporaryFiles::forget(name);
    if (error != EEXIST) break;
  }
  name.clear();
  return -1;
}

// The whole of a file, from its start.
bool read_all(int fd, std::string& bytes) {
  bytes.clear();
  char buf[64 * 1024];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buf, sizeof buf, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buf, static_cast<std::size_t>(got));
    at += got;
  }
}

// A symbolic link to a regular file stands for its target; any other path for itself.
std::string bulletin_target(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string target(real);
  std::free(real);
  return stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? target : path;
}

}  // namespace

OutputFile::~OutputFile() {
  discard();
}

bool OutputFile::create(const std::string& path) {
  discard();
  error_ = 0;
  if (path.empty()) {
    error_ = ENOENT;
    return false;
  }
  target_ = bulletin_target(path);
  struct stat st {};
  const bool exists = lstat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device, a FIFO, a link that leads nowhere regular: written in place.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      error_ = errno;
      return false;
    }
    writer_.adopt(fd);
    return true;
  }
  // A bulletin that may not be opened for writing is not replaced either.
  int old_fd = -1;
  if (exists) {
    old_fd = ::open(target_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (old_fd < 0) old_fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (old_fd < 0) {
      error_ = errno;
      return false;
    }
  }
  const int fd = create_temporary_beside(target_, temp_path_);
  if (fd >= 0) {
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
    if (exists && fchown(fd, st.st_uid, st.st_gid) != 0) (void)!fchown(fd, -1, st.st_gid);
    if (fchmod(fd, mode) == 0) {
      if (old_fd >= 0) ::close(old_fd);
      writer_.adopt(fd);
      return true;
    }
    ::close(fd);
    unlink(temp_path_.c_str());
    TemporaryFiles::forget(temp_path_);
    temp_path_.clear();
  }
  if (!exists) {
    // Nothing was there: a file made in place is removed again should the run fail.
    if (!TemporaryFiles::add(target_)) {
      error_ = ENAMETOOLONG;
      return false;
    }
    const int made =
        ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (made < 0) {
      error_ = errno;
      TemporaryFiles::forget(target_);
      return false;
    }
    return open_in_place(made, false);
  }
  return open_in_place(old_fd, true);
}

bool OutputFile::open_in_place(int fd, bool existed) {
  in_place_ = true;
  created_in_place_ = !existed;
  if (existed) {
    if (!read_all(fd, old_) || ftruncate(fd, 0) != 0) {
      error_ = errno;
      ::close(fd);
      return false;
    }
    keep_old_ = true;
    TemporaryFiles::keep_for_restore(fd, old_.data(), old_.size());
  }
  writer_.adopt(fd);
  return true;
}

bool OutputFile::commit() {
  if (in_place_) {
    if (!writer_.flush()) {
      error_ = writer_.error();
      discard();
      return false;
    }
    keep_old_ = false;
    created_in_place_ = false;
    TemporaryFiles::forget_restore();
    TemporaryFiles::forget(target_);
  }
  const bool written = writer_.finish();
  if (!written) error_ = writer_.error();
  if (temp_path_.empty()) return written;
  if (!written || std::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    if (written) error_ = errno;
    discard();
    return false;
  }
  TemporaryFiles::forget(temp_path_);
  temp_path_.clear();
  return true;
}

void OutputFile::discard() {
  if (keep_old_) {
    TemporaryFiles::restore_now();
    keep_old_ = false;
  }
  writer_.abandon();
  if (created_in_place_) {
    unlink(target_.c_str());
    TemporaryFiles::forget(target_);
    created_in_place_ = false;
  }
  if (!temp_path_.empty()) {
    unlink(temp_path_.c_str());
    TemporaryFiles::forget(temp_path_);
  }
  temp_path_.clear();
  in_place_ = false;
}

}  // namespace quon
