#include "bulletin/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "bulletin/bulletin.h"
#include "bulletin/file_facts.h"
#include "text/links.h"
#include "vocabulary/vocabulary.h"

namespace quon {

using detail::base_of;
using detail::current_umask;
using detail::directory_of;
using detail::is_first_pass_file;
using detail::read_all;
using detail::same_file;
using detail::write_all_at;

namespace {

constexpr const char* kNoTemporary = "no temporary file could be made beside it";

// A directory that users other than the run's user may write: its owner is another user, or
// its group or everyone may write it.
bool others_may_write(const struct stat& directory) {
  return directory.st_uid != geteuid() || (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The directory at path, opened to be written in and synced (only searched where it may not be
// read); -1 with errno set where it cannot be.
int open_directory(const std::string& directory) {
  const char* path = directory.empty() ? "." : directory.c_str();
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int rename_at(int directory, const std::string& from, const std::string& to, unsigned flags) {
  return renameat2(directory, from.c_str(), directory, to.c_str(), flags);
}

}  // namespace

Destination::Destination(const std::string& path) : path_(path) {
  if (path.empty()) {
    error_ = ENOENT;
    return;
  }
  bool any_link = false;
  if (!detail::follow_links(path, target_, error_, refusal_, refused_link_, &any_link)) {
    if (refusal_.empty()) refused_link_.clear();
    return;
  }
  exists_ = lstat(target_.c_str(), &seen_) == 0;
  // The system may reach another file than the links' text names (a link of /proc): that file
  // is the one written, in place.
  struct stat reached {};
  by_system_ = any_link && detail::reached_elsewhere(path, target_, reached);
  if (by_system_) {
    target_ = path;
    seen_ = reached;
    exists_ = true;
  }
  directory_ = directory_of(target_);
  name_ = base_of(target_);
  directory_fd_ = open_directory(directory_);
  if (directory_fd_ < 0 || fstat(directory_fd_, &directory_seen_) != 0) error_ = errno;
}

Destination::~Destination() {
  if (directory_fd_ >= 0) ::close(directory_fd_);
}

Destination::Destination(Destination&& other) noexcept {
  *this = std::move(other);
}

Destination& Destination::operator=(Destination&& other) noexcept {
  if (this == &other) return *this;
  if (directory_fd_ >= 0) ::close(directory_fd_);
  path_ = std::move(other.path_);
  target_ = std::move(other.target_);
  directory_ = std::move(other.directory_);
  name_ = std::move(other.name_);
  error_ = other.error_;
  refusal_ = std::move(other.refusal_);
  refused_link_ = std::move(other.refused_link_);
  directory_fd_ = std::exchange(other.directory_fd_, -1);
  directory_seen_ = other.directory_seen_;
  exists_ = other.exists_;
  seen_ = other.seen_;
  by_system_ = other.by_system_;
  return *this;
}

bool Destination::same_as(const Destination& other) const {
  if (!resolved() || !other.resolved()) return false;
  if (exists_ || other.exists_) return exists_ && other.exists_ && same_file(seen_, other.seen_);
  return same_file(directory_seen_, other.directory_seen_) && name_ == other.name_;
}

bool Destination::in_current_directory() const {
  struct stat here {};
  return resolved() && stat(".", &here) == 0 && same_file(here, directory_seen_);
}

OutputFile::~OutputFile() {
  discard();
}

bool OutputFile::fail_with(int error) {
  error_ = error;
  return false;
}

bool OutputFile::refuse(const std::string& what) {
  refusal_ = "the bulletin would replace " + what;
  return false;
}

int OutputFile::directory_fd() const {
  return where_ != nullptr && !stream_ && !dry_ ? where_->directory_fd_ : -1;
}

bool OutputFile::create(const Destination& where, const std::vector<OpenInput>& inputs, Make make) {
  discard();
  where_ = &where;
  inputs_ = &inputs;
  dry_ = make == Make::nothing;
  error_ = 0;
  refusal_.clear();
  refused_link_ = where.refused_link_;
  reason_.clear();
  in_place_reason_.clear();
  other_names_warning_.clear();
  if (!where.refusal_.empty()) {
    refusal_ = where.refusal_;
    return false;
  }
  if (where.error_ != 0) return fail_with(where.error_);
  if (is_first_pass_file(where.target_)) return refuse(std::string("\"") + kTempPath.data() + "\"");
  if (where.exists_ && !S_ISREG(where.seen_.st_mode)) return create_stream(where.seen_);
  return create_regular(where.seen_);
}

// A device or a FIFO, written in place as it comes: a FIFO that no program reads fails at once,
// and one is written without blocking (byte_source.h). A directory takes no bytes.
bool OutputFile::create_stream(const struct stat& seen) {
  if (S_ISDIR(seen.st_mode)) return fail_with(EISDIR);
  const std::string& path = where_->target_;
  const bool fifo = S_ISFIFO(seen.st_mode);
  if (dry_ && !fifo) return access(path.c_str(), W_OK) == 0 || fail_with(errno);
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (dry_ ? 0 : O_TRUNC));
  if (fd < 0) {
    if (errno == ENXIO && fifo) reason_ = "a FIFO that no program reads";
    return fail_with(errno);
  }
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    if (const OpenInput* input = input_of(*inputs_, st)) {
      ::close(fd);
      return refuse(input->what);
    }
  }
  if (dry_) {
    // Its reader sees the end of what it reads: a check cannot ask a FIFO otherwise.
    ::close(fd);
    return true;
  }
  block_unless_fifo(fd);
  stream_ = true;
  writer_.adopt(fd);
  return true;
}

// Whether a file can be made in the directory, tried with a file no name shows.
bool OutputFile::try_directory() {
  const int fd = ::openat(where_->directory_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail_with(errno);
  std::string name;
  std::string path;
  const int made =
      detail::create_temporary_in(where_->directory_fd_, where_->directory_, name, path);
  if (made < 0) return fail_with(errno);
  ::close(made);
  (void)unlinkat(where_->directory_fd_, name.c_str(), 0);
  TemporaryFiles::forget(path);
  return true;
}

bool OutputFile::create_regular(const struct stat& seen) {
  const Destination& where = *where_;
  // A file that may not be opened for writing is not replaced either.
  int old_fd = -1;
  if (where.exists_) {
    const int follow = where.by_system_ ? 0 : O_NOFOLLOW;
    // A FIFO put there since it was looked at makes no open wait.
    const char* path = where.target_.c_str();
    old_fd = ::open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow);
    if (old_fd < 0) old_fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow);
    struct stat st {};
    if (old_fd < 0 || fstat(old_fd, &st) != 0 || !same_file(st, seen)) {
      const int error = old_fd < 0 ? errno : EAGAIN;
      if (old_fd >= 0) ::close(old_fd);
      if (error == EAGAIN) reason_ = "it was replaced while it was opened";
      return fail_with(error);
    }
    if (const OpenInput* input = input_of(*inputs_, st)) {
      ::close(old_fd);
      return refuse(input->what);
    }
  }
  const bool shared = others_may_write(where.directory_seen_);
  const char* in_place = !where.exists_     ? nullptr
                         : where.by_system_ ? "it is reached by a link that names no path"
                         : seen.st_nlink > 1 && !shared ? "it has more than one name"
                                                        : nullptr;
  if (where.exists_ && seen.st_nlink > 1 && shared && !where.by_system_)
    other_names_warning_ =
        "has more than one name in a directory that other users can write: it is replaced, and "
        "its other names keep the old bytes";
  if (dry_) {
    // Opened for writing, and not cut: nothing of it changed.
    if (old_fd >= 0) ::close(old_fd);
    if (in_place != nullptr) in_place_reason_ = in_place;
    return where.exists_ || try_directory();
  }
  if (in_place != nullptr) return open_in_place(old_fd, true, in_place);
  detail::remove_stale_temporaries(where.directory_);
  const int fd =
      detail::create_temporary_in(where.directory_fd_, where.directory_, temp_name_, temp_path_);
  if (fd >= 0) {
    const mode_t mode = where.exists_ ? (seen.st_mode & 07777) : (0666 & ~current_umask());
    if (where.exists_ && fchown(fd, seen.st_uid, seen.st_gid) != 0)
      (void)!fchown(fd, static_cast<uid_t>(-1), seen.st_gid);
    if (fchmod(fd, mode) == 0) {
      // Held open until the change is done, so that no other file can take its number meanwhile:
      // what the rename takes out of the name is told by it.
      held_fd_ = old_fd;
      writer_.adopt(fd);
      return true;
    }
    ::close(fd);
    (void)unlinkat(where.directory_fd_, temp_name_.c_str(), 0);
    TemporaryFiles::forget(temp_path_);
    temp_name_.clear();
    temp_path_.clear();
  }
  if (where.exists_) return open_in_place(old_fd, true, kNoTemporary);
  return make_in_place();
}

// Nothing was there and no file can be made beside it: the file made in place is removed again
// should the run fail.
bool OutputFile::make_in_place() {
  const Destination& where = *where_;
  if (!TemporaryFiles::add(where.target_)) return fail_with(ENAMETOOLONG);
  const int made = ::openat(where.directory_fd_, where.name_.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (made < 0) {
    const int error = errno;
    TemporaryFiles::forget(where.target_);
    return fail_with(error);
  }
  return open_in_place(made, false, kNoTemporary);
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

bool OutputFile::finish_new() {
  if (dry_ || kept_fd_ >= 0) return true;
  bool written = writer_.flush();
  // A new file's bytes are on the disk before its name is: after a power cut the name shows
  // the old file or the whole new one. A stream has nothing to sync.
  if (written && !stream_ && fsync(writer_.fd()) != 0) written = fail_with(errno);
  if (!writer_.finish() && written) written = fail_with(writer_.error());
  if (!written && error_ == 0) error_ = writer_.error();
  if (!written) discard();
  return written;
}

// The old bytes are put back should the new ones not all go in; the file is cut only after the
// new bytes are written over the old.
bool OutputFile::write_in_place() {
  if (dry_ || kept_fd_ < 0) return true;
  if (!created_in_place_) {
    restore_slot_ = TemporaryFiles::keep_for_restore(kept_fd_, old_.data(), old_.size());
    if (restore_slot_ < 0) return fail_with(ENFILE);
  }
  const bool ok = write_all_at(kept_fd_, pending_) &&
                  ftruncate(kept_fd_, static_cast<off_t>(pending_.size())) == 0 &&
                  fsync(kept_fd_) == 0;
  if (!ok) {
    error_ = errno;
    undo();
    discard();
  }
  return ok;
}

bool OutputFile::rename_into_place() {
  if (dry_ || temp_name_.empty()) return true;
  const Destination& where = *where_;
  const int dir = where.directory_fd_;
  // What stands at the name now is what the rename replaces: never a file the run reads.
  struct stat now {};
  if (fstatat(dir, where.name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) {
    if (const OpenInput* input = input_of(*inputs_, now)) {
      discard();
      return refuse(input->what);
    }
  }
  // The file seen at the name changes places with the new one and is kept until the change is
  // done; where none was seen, none may have come meanwhile.
  exchanged_ = where.exists_;
  int renamed =
      rename_at(dir, temp_name_, where.name_, exchanged_ ? RENAME_EXCHANGE : RENAME_NOREPLACE);
  if (renamed != 0 && exchanged_ && errno == ENOENT) {
    exchanged_ = false;  // the old file went meanwhile
    renamed = rename_at(dir, temp_name_, where.name_, RENAME_NOREPLACE);
  }
  if (renamed != 0 && errno == EINVAL) {
    // A file system that knows neither way: a plain rename over what stands there, where that is
    // still what was seen.
    exchanged_ = false;
    const bool unchanged = where.exists_
                               ? same_file(now, where.seen_) && S_ISREG(now.st_mode)
                               : fstatat(dir, where.name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0;
    if (!unchanged) errno = EEXIST;
    renamed = unchanged ? rename_at(dir, temp_name_, where.name_, 0) : -1;
  }
  if (renamed != 0) {
    error_ = errno;
    if (error_ == EEXIST) reason_ = "a file was put at its name while the bulletin was written";
    discard();
    return false;
  }
  renamed_ = true;
  if (!exchanged_) {
    TemporaryFiles::forget(temp_path_);
    return true;
  }
  struct stat out {};
  if (fstatat(dir, temp_name_.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(out.st_mode) &&
      same_file(out, where.seen_))
    return true;
  // Something else stood there by then: a directory, a link, another file.
  error_ = S_ISDIR(out.st_mode) ? EISDIR : EEXIST;
  if (error_ == EEXIST) reason_ = "its file was replaced while the bulletin was written";
  undo();
  discard();
  return false;
}

void OutputFile::undo() {
  if (renamed_) {
    const int dir = where_->directory_fd_;
    if (exchanged_) {
      (void)rename_at(dir, temp_name_, where_->name_, RENAME_EXCHANGE);
    } else if (!temp_name_.empty() && TemporaryFiles::add(temp_path_)) {
      // The new file goes back to its own name, to be removed with the rest.
      if (rename_at(dir, where_->name_, temp_name_, RENAME_NOREPLACE) != 0)
        TemporaryFiles::forget(temp_path_);
    }
    renamed_ = false;
    exchanged_ = false;
  }
  if (restore_slot_ >= 0) {
    TemporaryFiles::restore_now(restore_slot_);
    restore_slot_ = -1;
  }
}

void OutputFile::settle() {
  if (held_fd_ >= 0) ::close(held_fd_);
  held_fd_ = -1;
  if (exchanged_) (void)unlinkat(where_->directory_fd_, temp_name_.c_str(), 0);
  if (renamed_) TemporaryFiles::forget(temp_path_);
  renamed_ = false;
  exchanged_ = false;
  temp_name_.clear();
  temp_path_.clear();
  TemporaryFiles::forget_restore(restore_slot_);
  restore_slot_ = -1;
  if (created_in_place_) TemporaryFiles::forget(where_->target_);
  created_in_place_ = false;
  if (kept_fd_ >= 0) ::close(kept_fd_);
  kept_fd_ = -1;
  old_.clear();
  pending_.clear();
}

void OutputFile::discard() {
  writer_.abandon();
  if (held_fd_ >= 0) ::close(held_fd_);
  held_fd_ = -1;
  stream_ = false;
  if (restore_slot_ >= 0) TemporaryFiles::restore_now(restore_slot_);
  restore_slot_ = -1;
  if (kept_fd_ >= 0) ::close(kept_fd_);
  kept_fd_ = -1;
  if (created_in_place_) {
    (void)unlinkat(where_->directory_fd_, where_->name_.c_str(), 0);
    TemporaryFiles::forget(where_->target_);
    created_in_place_ = false;
  }
  if (!temp_name_.empty() && !renamed_) {
    (void)unlinkat(where_->directory_fd_, temp_name_.c_str(), 0);
    TemporaryFiles::forget(temp_path_);
  }
  renamed_ = false;
  exchanged_ = false;
  temp_name_.clear();
  temp_path_.clear();
  pending_.clear();
  old_.clear();
}

}  // namespace quon
