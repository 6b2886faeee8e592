#include "bulletin/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

}  // namespace

OutputFile::~OutputFile() {
  discard();
}

bool OutputFile::create(const std::string& path) {
  discard();
  path_ = path;
  error_ = 0;
  if (path.empty()) {
    error_ = ENOENT;
    return false;
  }
  struct stat st {};
  const bool exists = lstat(path.c_str(), &st) == 0;
  if (!exists || S_ISREG(st.st_mode)) {
    const int fd = create_temporary_beside(path, temp_path_);
    if (fd >= 0) {
      const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
      if (fchmod(fd, mode) == 0 || !exists) {
        writer_.adopt(fd);
        return true;
      }
      ::close(fd);
      discard();
    }
    // A directory we may not add to: write the file itself, as before.
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  writer_.adopt(fd);
  return true;
}

bool OutputFile::commit() {
  const bool written = writer_.finish();
  if (!written) error_ = writer_.error();
  if (temp_path_.empty()) return written;
  if (!written || std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    if (written) error_ = errno;
    discard();
    return false;
  }
  TemporaryFiles::forget(temp_path_);
  temp_path_.clear();
  return true;
}

void OutputFile::discard() {
  writer_.abandon();
  if (!temp_path_.empty()) {
    unlink(temp_path_.c_str());
    TemporaryFiles::forget(temp_path_);
  }
  temp_path_.clear();
}

}  // namespace quon
