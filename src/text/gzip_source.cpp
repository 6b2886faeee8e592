/*
 * Inflates a gzip stream on demand and serves it by offset, though it can only move forward.
 * read_at() inflates and discards up to the offset wanted, and inflate_some() pulls compressed
 * blocks into in_ as zlib runs dry. given_out_ counts inflated bytes and read_in_ compressed ones,
 * and both go back to zero with the zlib state in restart(). Reads in rising order are therefore
 * cheap, while each step back costs a new pass from the first byte.
 */
#include "text/gzip_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quon {
namespace {

constexpr std::size_t kInBlock = 64u << 10;
// gzip data, and zlib told to read its header and trailer.
constexpr int kGzipWindow = 15 + 16;

}  // namespace

GzipSource::GzipSource(ByteSource& compressed) : compressed_(compressed), in_(kInBlock) {
  restart();
}

GzipSource::~GzipSource() {
  if (open_) inflateEnd(&z_);
}

void GzipSource::restart() {
  if (open_) inflateEnd(&z_);
  // This also forgets input left in in_, which must go together with read_in_ = 0.
  z_ = z_stream{};
  open_ = inflateInit2(&z_, kGzipWindow) == Z_OK;
  in_member_ = false;
  done_ = false;
  read_in_ = 0;
  given_out_ = 0;
  damage_.clear();
}

void GzipSource::take_size() {
  compressed_.take_size();
  whole_size_ = -1;
  restart();
}

ssize_t GzipSource::fail(std::string why) {
  damage_ = std::move(why);
  // Callers see a plain failed read through errno; the text stays in damage_.
  errno = EIO;
  return -1;
}

ssize_t GzipSource::inflate_some(char* out, std::size_t n) {
  if (!open_) return fail("zlib could not be started");
  z_.next_out = reinterpret_cast<Bytef*>(out);
  z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
  while (z_.avail_out > 0 && !done_) {
    if (z_.avail_in == 0) {
      const ssize_t got =
          compressed_.read_at(reinterpret_cast<char*>(in_.data()), in_.size(), read_in_);
      if (got < 0) return -1;
      if (got == 0) {
        // Running out of input is a clean end only between members.
        if (in_member_)
          return fail("the gzip file ends inside its data, at byte " + std::to_string(read_in_));
        if (read_in_ == 0) return fail("the gzip file is empty: it holds no gzip data");
        done_ = true;
        break;
      }
      read_in_ += static_cast<std::uint64_t>(got);
      z_.next_in = in_.data();
      z_.avail_in = static_cast<uInt>(got);
    }
    if (!in_member_) {
      // A member begins here: its first bytes must be gzip's.
      if (z_.avail_in >= 1 && z_.next_in[0] != 0x1f)
        return fail("the bytes at byte " + std::to_string(read_in_ - z_.avail_in) +
                    " of the gzip file are no gzip data");
      in_member_ = true;
    }
    const int status = inflate(&z_, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      in_member_ = false;
      // The reset keeps next_in and avail_in, so a following member already in the buffer is read
      // on from there.
      inflateReset(&z_);
    } else if (status == Z_BUF_ERROR) {
      continue;  // more input wanted
    } else if (status != Z_OK) {
      return fail("the gzip data is damaged at byte " + std::to_string(read_in_ - z_.avail_in) +
                  " of the file" +
                  (z_.msg != nullptr ? std::string(" (") + z_.msg + ")" : std::string()));
    }
  }
  return static_cast<ssize_t>(n - z_.avail_out);
}

ssize_t GzipSource::read_at(char* buf, std::size_t n, std::uint64_t offset) {
  // With 1000 bytes given out, offset 400 restarts and skips 400, while offset 1500 skips 500
  // more.
  if (offset < given_out_) restart();
  char skip[16 * 1024];
  while (given_out_ < offset) {
    const ssize_t got = inflate_some(
        skip, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof skip, offset - given_out_)));
    if (got <= 0) return got;
    given_out_ += static_cast<std::uint64_t>(got);
  }
  const ssize_t got = inflate_some(buf, n);
  if (got > 0) given_out_ += static_cast<std::uint64_t>(got);
  return got;
}

std::int64_t GzipSource::full_size() {
  if (whole_size_ >= 0) return whole_size_;
  char block[64 * 1024];
  for (;;) {
    // Reads on from where the stream stands and leaves it at the end, so a later read at a smaller
    // offset starts over.
    const ssize_t got = read_at(block, sizeof block, given_out_);
    if (got < 0) return -1;
    if (got == 0) return whole_size_ = static_cast<std::int64_t>(given_out_);
  }
}

}  // namespace quon
