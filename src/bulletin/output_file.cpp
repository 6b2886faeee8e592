#include "bulletin/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "bulletin/bulletin.h"
#include "vocabulary/vocabulary.h"

namespace quon {
namespace {

// The links followed before the name counts as a loop, as the system counts them.
constexpr int kMostLinks = 40;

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

// The text of the link at path; false (error set) when it cannot be read.
bool read_link(const std::string& path, std::size_t size, std::string& text, int& error) {
  text.assign(size + 1, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), text.data(), text.size());
    if (n < 0) {
      error = errno;
      return false;
    }
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return true;
    }
    text.resize(text.size() * 2);
  }
}

// The names of path between its slashes, in order.
std::vector<std::string> names_of(const std::string& path) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) names.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return names;
}

std::string owner_name(uid_t uid) {
  std::string text = "user " + std::to_string(uid);
  if (const passwd* pw = getpwuid(uid)) text = "user " + std::string(pw->pw_name);
  return text;
}

// Whether the link at path may be followed: it belongs to this run's user, to root, or to the
// owner of the directory it stands in, as the system's own rule for links in a directory that
// others may write asks; here the rule holds in every directory, whatever the system's setting,
// since a directory its group may write is open to the same trick. Else why says whose it is.
bool may_follow(const std::string& directory, const struct stat& link, std::string& why) {
  if (link.st_uid == geteuid() || link.st_uid == 0) return true;
  struct stat dir {};
  if (stat(directory.empty() ? "." : directory.c_str(), &dir) == 0 && dir.st_uid == link.st_uid)
    return true;
  why = "a link of " + owner_name(link.st_uid) +
        ", who is neither this run's user nor the owner of its directory: not followed";
  return false;
}

// Follows path as the system would, one name at a time, to where it ends: a file that is not a
// link, or a name where nothing is yet. Every link met on the way, in a directory of the path
// or at its end, is followed only where may_follow() allows it. False with error set for a loop
// or a link that cannot be read; false with refused set (the link, and why) for a link not
// followed.
bool follow_links(const std::string& path, std::string& end, int& error, std::string& refused,
                  std::string& refused_link) {
  std::string done = !path.empty() && path[0] == '/' ? "/" : "";
  std::vector<std::string> todo = names_of(path);
  std::reverse(todo.begin(), todo.end());  // the next name at the back
  int links = 0;
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    const std::string at = done + name;
    struct stat st {};
    if (name == "." || name == ".." || lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      // Not a link (or nothing there): the rest of the path is taken as it stands.
      done = at;
      if (!todo.empty()) done += '/';
      continue;
    }
    if (++links > kMostLinks) {
      error = ELOOP;
      return false;
    }
    if (!may_follow(done, st, refused)) {
      refused_link = at;
      return false;
    }
    std::string text;
    if (!read_link(at, static_cast<std::size_t>(st.st_size), text, error)) return false;
    if (!text.empty() && text[0] == '/') done = "/";
    std::vector<std::string> more = names_of(text);
    todo.insert(todo.end(), more.rbegin(), more.rend());
  }
  end = done.empty() ? std::string(".") : done;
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

const OpenInput* input_of(const std::vector<OpenInput>& inputs, const struct stat& st) {
  for (const OpenInput& input : inputs) {
    if (input.device == st.st_dev && input.inode == st.st_ino) return &input;
  }
  return nullptr;
}

}  // namespace

bool add_open_input(std::vector<OpenInput>& inputs, int fd, std::string what) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  inputs.push_back({st.st_dev, st.st_ino, std::move(what)});
  return true;
}

const OpenInput* input_at(const std::vector<OpenInput>& inputs, const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? input_of(inputs, st) : nullptr;
}

OutputFile::~OutputFile() {
  discard();
}

bool OutputFile::refuse(const std::string& what) {
  refusal_ = "the bulletin would replace " + what;
  return false;
}

bool OutputFile::refuse_first_pass() {
  std::string what = "\"";
  what.append(kTempPath).push_back('"');
  return refuse(what);
}

bool OutputFile::create(const std::string& path, const std::vector<OpenInput>& inputs) {
  discard();
  error_ = 0;
  refusal_.clear();
  refused_path_.clear();
  reason_.clear();
  in_place_reason_.clear();
  inputs_ = &inputs;
  if (path.empty()) {
    error_ = ENOENT;
    return false;
  }
  struct stat seen {};
  const bool reachable = stat(path.c_str(), &seen) == 0;
  std::string link;
  if (!follow_links(path, target_, error_, refusal_, link)) {
    if (!refusal_.empty()) refused_path_ = link;
    return false;
  }
  if (is_first_pass_file(target_)) return refuse_first_pass();
  struct stat st {};
  bool exists = lstat(target_.c_str(), &st) == 0;
  // The system may reach another file than the links' text names (a link of /proc): that file
  // is the one written, in place.
  const bool by_system = reachable && (!exists || !same_file(st, seen));
  if (by_system) {
    target_ = path;
    st = seen;
    exists = true;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a FIFO: written in place as it comes. A FIFO that no program reads fails at
    // once, and one is written without blocking (byte_source.h).
    const int fd = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error_ = errno;
      if (error_ == ENXIO && S_ISFIFO(st.st_mode)) reason_ = "a FIFO that no program reads";
      return false;
    }
    if (!S_ISFIFO(st.st_mode)) {
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (fstat(fd, &st) == 0) {
      if (const OpenInput* input = input_of(inputs, st)) {
        ::close(fd);
        return refuse(input->what);
      }
    }
    writer_.adopt(fd);
    return true;
  }
  // A bulletin that may not be opened for writing is not replaced either.
  int old_fd = -1;
  if (exists) {
    const int follow = by_system ? 0 : O_NOFOLLOW;
    // A FIFO put there since it was looked at makes no open wait.
    old_fd = ::open(target_.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow);
    if (old_fd < 0)
      old_fd = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow);
    if (old_fd < 0 || fstat(old_fd, &st) != 0) {
      error_ = errno;
      if (old_fd >= 0) ::close(old_fd);
      return false;
    }
    if (const OpenInput* input = input_of(inputs, st)) {
      ::close(old_fd);
      return refuse(input->what);
    }
    if (st.st_nlink > 1) return open_in_place(old_fd, true, "it has more than one name");
    if (by_system) return open_in_place(old_fd, true, "it is reached by a link that names no path");
  }
  detail::remove_stale_temporaries(directory_of(target_));
  const int fd = detail::create_temporary_in(directory_of(target_), temp_path_);
  if (fd >= 0) {
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
    if (exists && fchown(fd, st.st_uid, st.st_gid) != 0)
      (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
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
  constexpr const char* kNoTemporary = "no temporary file could be made beside it";
  if (!exists) {
    // Nothing was there: a file made in place is removed again should the run fail.
    if (!TemporaryFiles::add(target_)) {
      error_ = ENAMETOOLONG;
      return false;
    }
    const int made =
        ::open(target_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (made < 0) {
      error_ = errno;
      TemporaryFiles::forget(target_);
      return false;
    }
    return open_in_place(made, false, kNoTemporary);
  }
  return open_in_place(old_fd, true, kNoTemporary);
}

bool OutputFile::check(const std::string& path, const std::vector<OpenInput>& inputs) {
  error_ = 0;
  refusal_.clear();
  refused_path_.clear();
  if (path.empty()) {
    error_ = ENOENT;
    return false;
  }
  std::string target;
  std::string link;
  if (!follow_links(path, target, error_, refusal_, link)) {
    if (!refusal_.empty()) refused_path_ = link;
    return false;
  }
  if (is_first_pass_file(target)) return refuse_first_pass();
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (const OpenInput* input = input_of(inputs, st)) return refuse(input->what);
    if (access(path.c_str(), W_OK) == 0) return true;
  } else {
    const std::string directory = directory_of(target);
    if (access(directory.empty() ? "." : directory.c_str(), W_OK | X_OK) == 0) return true;
  }
  error_ = errno;
  return false;
}

bool OutputFile::open_in_place(int fd, bool existed, const char* reason) {
  in_place_reason_ = reason;
  created_in_place_ = !existed;
  kept_fd_ = fd;
  pending_.clear();
  if (existed && !read_all(fd, old_)) {
    error_ = errno;
    ::close(fd);
    kept_fd_ = -1;
    return false;
  }
  return true;
}

void OutputFile::write(std::string_view text) {
  if (kept_fd_ >= 0) {
    pending_ += to_dos_text(text);
  } else {
    writer_.write(text);
  }
}

// The old bytes are put back should the new ones not all go in; the file is cut only after the
// new bytes are written over the old.
bool OutputFile::commit_in_place() {
  if (!created_in_place_) TemporaryFiles::keep_for_restore(kept_fd_, old_.data(), old_.size());
  bool ok = write_all_at(kept_fd_, pending_) &&
            ftruncate(kept_fd_, static_cast<off_t>(pending_.size())) == 0;
  if (!ok) {
    error_ = errno;
    discard();
    return false;
  }
  TemporaryFiles::forget_restore();
  if (created_in_place_) TemporaryFiles::forget(target_);
  created_in_place_ = false;
  ok = ::close(kept_fd_) == 0;
  if (!ok) error_ = errno;
  kept_fd_ = -1;
  return ok;
}

bool OutputFile::commit() {
  if (kept_fd_ >= 0) return commit_in_place();
  const bool written = writer_.finish();
  if (!written) error_ = writer_.error();
  if (temp_path_.empty()) return written;
  if (!written) {
    discard();
    return false;
  }
  // What stands at the bulletin's name now is what the rename replaces.
  if (const OpenInput* input = input_at(*inputs_, target_)) {
    discard();
    return refuse(input->what);
  }
  if (std::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    error_ = errno;
    discard();
    return false;
  }
  TemporaryFiles::forget(temp_path_);
  temp_path_.clear();
  return true;
}

void OutputFile::discard() {
  writer_.abandon();
  if (kept_fd_ >= 0) {
    TemporaryFiles::restore_now();
    ::close(kept_fd_);
    kept_fd_ = -1;
  }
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
  pending_.clear();
  old_.clear();
}

}  // namespace quon
