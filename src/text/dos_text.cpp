#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/text.h"

namespace quon {
namespace {

constexpr char kCr = '\r';
constexpr char kEndMark = '\x1a';
constexpr std::size_t kBlock = 64 * 1024;

std::size_t find(const char* data, std::size_t from, std::size_t n, char ch) {
  if (from >= n) return n;
  const void* hit = std::memchr(data + from, ch, n - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : n;
}

}  // namespace

std::size_t DosDecoder::decode(char* data, std::size_t n) {
  if (ended_ || n == 0) return 0;
  std::size_t r = 0;
  std::size_t w = 0;
  if (pending_cr_ && n > 0) {
    // The last block ended in a CR: this byte is taken as it is.
    pending_cr_ = false;
    ++r;
    ++w;
  }
  std::size_t next_end = find(data, r, n, kEndMark);
  while (r < n) {
    const std::size_t next_cr = find(data, r, n, kCr);
    const std::size_t stop = next_cr < next_end ? next_cr : next_end;
    if (w != r) std::memmove(data + w, data + r, stop - r);
    w += stop - r;
    r = stop;
    if (r == n) break;
    if (r == next_end) {
      ended_ = true;
      return w;
    }
    ++r;  // the CR itself is dropped
    if (r == n) {
      pending_cr_ = true;
      break;
    }
    data[w++] = data[r++];
    if (next_end < r) next_end = find(data, r, n, kEndMark);
  }
  return w;
}

DosReader::~DosReader() {
  close();
}

DosReader::DosReader(DosReader&& other) noexcept {
  *this = std::move(other);
}

DosReader& DosReader::operator=(DosReader&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    decoder_ = other.decoder_;
    buf_ = std::move(other.buf_);
    pos_ = other.pos_;
    end_ = other.end_;
    eof_ = other.eof_;
    in_memory_ = other.in_memory_;
    status_ = other.status_;
    other.fd_ = -1;
  }
  return *this;
}

bool DosReader::open(const std::string& path) {
  close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  *this = DosReader(fd);
  return true;
}

DosReader DosReader::from_bytes(std::string_view raw) {
  DosReader reader;
  reader.in_memory_ = true;
  reader.buf_.assign(raw.begin(), raw.end());
  reader.end_ = reader.decoder_.decode(reader.buf_.data(), reader.buf_.size());
  reader.eof_ = true;
  return reader;
}

void DosReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool DosReader::fill() {
  if (buf_.empty()) buf_.resize(kBlock);
  while (!eof_ && !decoder_.ended() && fd_ >= 0) {
    const ssize_t got = ::read(fd_, buf_.data(), buf_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) status_ = ReadStatus::failed;
      eof_ = true;
      break;
    }
    pos_ = 0;
    end_ = decoder_.decode(buf_.data(), static_cast<std::size_t>(got));
    if (end_ > 0) return true;
  }
  return false;
}

bool DosReader::read_line(std::string& line) {
  line.clear();
  for (;;) {
    if (pos_ == end_ && !fill()) return !line.empty();
    const char* start = buf_.data() + pos_;
    const std::size_t avail = end_ - pos_;
    const void* lf = std::memchr(start, '\n', avail);
    if (lf) {
      const std::size_t k = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
      line.append(start, k);
      pos_ += k;
      return true;
    }
    line.append(start, avail);
    pos_ = end_;
  }
}

std::vector<std::string> split_dos_lines(std::string_view raw) {
  std::string text(raw);
  DosDecoder decoder;
  text.resize(decoder.decode(text.data(), text.size()));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t stop = lf == std::string::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, stop - start));
    start = stop;
  }
  return lines;
}

DosWriter::~DosWriter() {
  abandon();
}

bool DosWriter::create(const std::string& path, unsigned mode) {
  abandon();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  failed_ = false;
  return fd_ >= 0;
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
    buf_.append("\r\n");
    start = lf + 1;
  }
  if (buf_.size() >= kBlock) flush();
}

void DosWriter::flush() {
  std::size_t done = 0;
  while (done < buf_.size() && !failed_ && fd_ >= 0) {
    const ssize_t put = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed_ = true;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  if (fd_ < 0) failed_ = true;
  buf_.clear();
}

bool DosWriter::finish() {
  flush();
  if (fd_ >= 0 && ::close(fd_) != 0) failed_ = true;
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
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace quon
