/*
 * Reads and writes text files through descriptors that the reader and the writer each own. Opening
 * resolves the path's links first, then stacks a byte source and a line reader on the descriptor.
 * Writing gathers converted text in a buffer that is sent out once it reaches a block, and the
 * first error sticks until another descriptor is adopted. A writer destroyed without finish()
 * drops what is still buffered.
 */
#include "text/dos_text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/links.h"

namespace quon {

DosReader::~DosReader() {
  close();
}

bool DosReader::open(const std::string& path) {
  close();
  refusal_.clear();
  refused_link_.clear();
  open_error_ = 0;
  std::string end;
  if (path.empty()) {
    open_error_ = ENOENT;
    return false;
  }
  bool any_link = false;
  if (!detail::follow_links(path, end, open_error_, refusal_, refused_link_, &any_link)) {
    // A refused link sets no errno, so error() is given a nonzero value here.
    if (open_error_ == 0) open_error_ = EACCES;
    return false;
  }
  // A path the system reaches otherwise than by the links' text (a link of /proc) is opened as
  // the system opens it.
  struct stat reached {};
  const bool by_system = any_link && detail::reached_elsewhere(path, end, reached);
  // Never a wait in open(): a FIFO opens at once, and is read without blocking (byte_source.h).
  const int fd =
      by_system ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                : ::open(end.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    open_error_ = errno;
    return false;
  }
  if (fstat(fd, &opened_) != 0 || S_ISDIR(opened_.st_mode)) {
    open_error_ = S_ISDIR(opened_.st_mode) ? EISDIR : errno;
    ::close(fd);
    return false;
  }
  // A regular file's reads never wait, whatever O_NONBLOCK says: only a device is made to block.
  if (!S_ISREG(opened_.st_mode)) block_unless_fifo(fd);
  // Set only once every check has passed, so is_open() stays false after a failed open.
  fd_ = fd;
  source_.emplace(fd);
  lines_.emplace(*source_);
  return true;
}

void DosReader::fail_to_open(const std::string& path, const std::string& message) const {
  if (!refused_link_.empty()) fail_because(refused_link_, refusal_, "%s", message.c_str());
  fail_on(path, open_error_, "%s", message.c_str());
}

void DosReader::close() {
  // The line reader points into the source, so it goes first, and the descriptor they read last.
  lines_.reset();
  source_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

DosWriter::~DosWriter() {
  abandon();
}

void DosWriter::adopt(int fd) {
  abandon();
  fd_ = fd;
  failed_ = false;
  error_ = 0;
}

void DosWriter::fail(int error) {
  // Later errors are mostly consequences, so the first one is kept.
  if (!failed_) error_ = error;
  failed_ = true;
}

void DosWriter::write(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      buf_.append(text.substr(start));
      break;
    }
    buf_.append(text.substr(start, lf - start));
    // "a\nb" is buffered as a, CR, LF, b; a CR already in the text is kept.
    buf_.append("\r\n");
    start = lf + 1;
  }
  if (buf_.size() >= LineReader::kBlock) flush();
}

void DosWriter::write_bytes(std::string_view bytes) {
  buf_.append(bytes);
  if (buf_.size() >= LineReader::kBlock) flush();
}

bool DosWriter::flush() {
  std::size_t done = 0;
  if (fd_ < 0) fail(EBADF);
  while (done < buf_.size() && !failed_) {
    const ssize_t put =
        retry_on_eintr([&] { return ::write(fd_, buf_.data() + done, buf_.size() - done); });
    // When the wait fails, its errno (ETIMEDOUT for a quiet reader) falls through to fail() below.
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A FIFO whose reader has not taken the last bytes yet.
      if (wait_until_ready(fd_, POLLOUT)) continue;
    }
    if (put <= 0) {
      fail(put < 0 ? errno : ENOSPC);
      break;
    }
    // A write may take only part of the buffer; the loop sends the rest.
    done += static_cast<std::size_t>(put);
  }
  // Cleared after a failure too, so later writes cannot pile up in memory.
  buf_.clear();
  return !failed_;
}

bool DosWriter::finish() {
  flush();
  // Some write errors surface only at close, so its result counts too.
  if (fd_ >= 0 && ::close(fd_) != 0) fail(errno);
  fd_ = -1;
  return !failed_;
}

void DosWriter::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buf_.clear();
}

std::string to_dos_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    out.append(text.substr(start, lf - start));
    if (lf < text.size()) out.append("\r\n");
    // Without a last LF this steps past the size, which ends the loop.
    start = lf + 1;
  }
  return out;
}

}  // namespace quon
