// Interposed before the C library in a run of the binary: each call that makes a file's bytes or
// names durable is written, in order, to the file that QUON_CALL_LOG names, with the paths it
// acts on ("fsync PATH", "pwrite PATH", "ftruncate PATH", "renameat2 FROM TO FLAGS").
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace {

std::string path_of(int fd) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("?");
}

void log_line(const std::string& line) {
  const char* log = getenv("QUON_CALL_LOG");
  if (log == nullptr) return;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) {
  }
  close(fd);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
  log_line("fsync " + path_of(fd));
  return next<int (*)(int)>("fsync")(fd);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
  log_line("pwrite " + path_of(fd));
  return next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64")(fd, buf, n, offset);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  log_line("pwrite " + path_of(fd));
  return next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buf, n, offset);
}

int ftruncate64(int fd, off_t length) {
  log_line("ftruncate " + path_of(fd));
  return next<int (*)(int, off_t)>("ftruncate64")(fd, length);
}

int ftruncate(int fd, off_t length) {
  log_line("ftruncate " + path_of(fd));
  return next<int (*)(int, off_t)>("ftruncate")(fd, length);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  log_line("renameat2 " + path_of(from_dir) + "/" + from + " " + path_of(to_dir) + "/" + to + " " +
           std::to_string(flags));
  return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
      from_dir, from, to_dir, to, flags);
}

}  // extern "C"
