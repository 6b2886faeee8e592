#include "bulletin/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace quon {
namespace {

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

OutputFile::~OutputFile() {
  discard();
}

bool OutputFile::create(const std::string& path) {
  discard();
  path_ = path;
  if (path.empty()) return false;
  struct stat st {};
  const bool exists = lstat(path.c_str(), &st) == 0;
  if (!exists || S_ISREG(st.st_mode)) {
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".quonXXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int fd = mkstemp(name.data());
    if (fd >= 0) {
      const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
      if (fchmod(fd, mode) != 0 && exists) {
        ::close(fd);
        unlink(name.data());
      } else {
        temp_path_.assign(name.data());
        writer_.adopt(fd);
        return true;
      }
    }
    // A directory we may not add to: write the file itself, as before.
  }
  return writer_.create(path);
}

bool OutputFile::commit() {
  const bool written = writer_.finish();
  if (temp_path_.empty()) return written;
  if (!written || std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    discard();
    return false;
  }
  temp_path_.clear();
  return true;
}

void OutputFile::discard() {
  writer_.abandon();
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
}

}  // namespace quon
