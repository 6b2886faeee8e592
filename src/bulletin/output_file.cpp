#include "bulletin/output_file.h"

#include <dirent.h>
#include <fcntl.h>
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
#include "bulletin/file_facts.h"
#include "bulletin/links.h"
#include "vocabulary/vocabulary.h"

namespace quon {

using detail::base_of;
using detail::current_umask;
using detail::directory_of;
using detail::is_first_pass_file;
using detail::read_all;
using detail::same_file;
using detail::write_all_at;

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

bool OutputFile::create(const std::string& path, const std::vector<OpenInput>& inputs, Make make) {
  discard();
  dry_ = make == Make::nothing;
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
  if (!detail::follow_links(path, target_, error_, refusal_, link)) {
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
    // once, and one is written without blocking (byte_source.h). Opening one for a dry run
    // would end what its reader reads: whether it may be written is all that is asked.
    if (dry_) {
      if (access(target_.c_str(), W_OK) == 0) return true;
      error_ = errno;
      return false;
    }
    const int fd = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error_ = errno;
      if (error_ == ENXIO && S_ISFIFO(st.st_mode)) reason_ = "a FIFO that no program reads";
      return false;
    }
    block_unless_fifo(fd);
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
    const char* in_place = st.st_nlink > 1 ? "it has more than one name"
                           : by_system     ? "it is reached by a link that names no path"
                                           : nullptr;
    if (dry_) {
      // Opened for writing, and not cut: nothing of it changed.
      ::close(old_fd);
      if (in_place != nullptr) in_place_reason_ = in_place;
      return true;
    }
    if (in_place != nullptr) return open_in_place(old_fd, true, in_place);
  } else if (dry_) {
    // A file made beside it or in place: the directory must take one.
    const std::string directory = directory_of(target_);
    if (access(directory.empty() ? "." : directory.c_str(), W_OK | X_OK) == 0) return true;
    error_ = errno;
    return false;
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

void OutputFile::write_bytes(std::string_view bytes) {
  if (dry_) return;
  if (kept_fd_ >= 0) {
    pending_ += bytes;
  } else {
    writer_.write_bytes(bytes);
  }
}

void OutputFile::write(std::string_view text) {
  if (dry_) return;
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

bool OutputFile::finish_new() {
  if (dry_ || kept_fd_ >= 0) return true;
  const bool written = writer_.finish();
  if (!written) {
    error_ = writer_.error();
    discard();
  }
  return written;
}

bool OutputFile::put_in_place() {
  if (dry_) return true;
  if (kept_fd_ >= 0) return commit_in_place();
  if (temp_path_.empty()) return true;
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
