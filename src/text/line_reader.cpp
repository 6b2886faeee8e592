#include "text/line_reader.h"

#include <cerrno>
#include <cstring>

#include "text/plain_block.h"

namespace quon {
namespace {

constexpr char kCr = '\r';
constexpr char kEndMark = '\x1a';
constexpr std::size_t kAlign = 64;

using detail::find;

std::size_t align_up(std::size_t n) {
  return (n + kAlign - 1) & ~(kAlign - 1);
}

}  // namespace

std::size_t DosDecoder::decode(char* data, std::size_t n) {
  if (ended_ || n == 0) return 0;
  std::size_t r = 0;
  std::size_t w = 0;
  if (pending_cr_) {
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

LineReader::LineReader(ByteSource& source, std::uint64_t start, std::int64_t end, std::size_t block,
                       Mode mode)
    : source_(&source),
      offset_(start),
      end_offset_(end),
      block_(block == 0 ? 1 : block),
      mode_(mode) {}

void LineReader::restart(std::uint64_t start, std::int64_t end) {
  offset_ = start;
  end_offset_ = end;
  decoder_ = DosDecoder{};
  pos_ = end_ = scan_ = 0;
  done_ = piece_open_ = block_in_place_ = held_cr_ = false;
  block_start_ = 0;
  error_ = 0;
}

bool LineReader::next(std::string_view& line) {
  for (;;) {
    const std::size_t lf = find(buf_, scan_, end_, '\n');
    if (lf < end_) {
      if (mode_ == Mode::written && lf > pos_ && buf_[lf - 1] == kCr) {
        // The writer's CR before the LF goes: the line ends in its LF one byte sooner.
        buf_[lf - 1] = '\n';
        line = std::string_view(buf_ + pos_, lf - pos_);
      } else {
        line = std::string_view(buf_ + pos_, lf + 1 - pos_);
      }
      pos_ = scan_ = lf + 1;
      return true;
    }
    scan_ = end_;
    if (!fill()) break;
  }
  if (pos_ == end_) return false;
  line = std::string_view(buf_ + pos_, end_ - pos_);  // the last line has no LF
  pos_ = scan_ = end_;
  return true;
}

bool LineReader::next_piece_past_buffer(std::string_view& piece, bool& line_ends) {
  for (;;) {
    const std::size_t lf = detail::find_lf(buf_, scan_, end_);
    if (lf < end_) {
      take_line(lf, piece, line_ends);
      return true;
    }
    scan_ = end_;
    if (end_ - pos_ >= block_) break;  // a long line: hand out what there is
    if (!fill()) {
      if (pos_ < end_) break;
      if (!piece_open_) return false;
      // The bytes ended inside a line handed out in pieces: this empty piece ends it.
      piece = {};
      line_ends = true;
      piece_open_ = false;
      last_had_lf_ = false;
      return true;
    }
  }
  piece = std::string_view(buf_ + pos_, end_ - pos_);
  pos_ = scan_ = end_;
  line_ends = done_;
  piece_open_ = !line_ends;
  last_had_lf_ = false;
  return true;
}

std::size_t LineReader::unread_line_ends() const {
  std::size_t n = 0;
  for (std::size_t at = pos_; (at = detail::find(buf_, at, end_, '\n')) < end_; ++at) ++n;
  return n;
}

bool LineReader::read_line(std::string& line) {
  std::string_view view;
  if (!next(view)) {
    line.clear();
    return false;
  }
  line.assign(view);
  return true;
}

bool LineReader::fill() {
  if (done_) return false;
  std::size_t want = block_;
  if (end_offset_ >= 0) {
    const std::uint64_t left = offset_ < static_cast<std::uint64_t>(end_offset_)
                                   ? static_cast<std::uint64_t>(end_offset_) - offset_
                                   : 0;
    if (left < want) want = static_cast<std::size_t>(left);
  }
  if (want == 0) {
    done_ = true;
    return false;
  }
  // The unread tail, and a CR held back after it, go right before an aligned address, where the
  // next read lands.
  const std::size_t held = held_cr_ ? 1 : 0;
  held_cr_ = false;
  const std::size_t have = end_ - pos_ + held;
  const std::size_t at = align_up(have);
  if (at + want > capacity_) {
    std::size_t capacity = capacity_ == 0 ? align_up(block_) * 2 : capacity_ * 2;
    while (capacity < at + want) capacity *= 2;
    std::unique_ptr<char[]> storage(new char[capacity + kAlign]);
    char* buf = storage.get();
    buf += (kAlign - reinterpret_cast<std::uintptr_t>(buf) % kAlign) % kAlign;
    if (have > 0) std::memcpy(buf + at - have, buf_ + pos_, have);
    storage_ = std::move(storage);
    buf_ = buf;
    capacity_ = capacity;
  } else if (have > 0 && pos_ != at - have) {
    std::memmove(buf_ + at - have, buf_ + pos_, have);
  }
  pos_ = at - have;
  end_ = scan_ = at - held;  // a CR held back and nothing after it is dropped, as decoded
  {
    const ssize_t got = source_->read_at(buf_ + at, want, offset_);
    if (got <= 0) {
      if (got < 0) {
        // What follows the last line end is not a last line: its bytes were never all read.
        error_ = errno != 0 ? errno : EIO;
        pos_ = scan_ = end_;
        piece_open_ = false;
      }
      done_ = true;
      return false;
    }
    offset_ += static_cast<std::uint64_t>(got);
    std::size_t n = static_cast<std::size_t>(got) + held;
    block_start_ = at - held;
    char* const block = buf_ + block_start_;
    block_in_place_ = false;
    if (mode_ == Mode::pieces && !decoder_.pending()) {
      // A block that is plain but for a CR at its end is taken in place up to it: the CR goes
      // with the next block, where the byte after it is.
      const bool ends_in_cr = n > 1 && block[n - 1] == kCr;
      block_in_place_ = detail::only_plain_line_ends(block, n - ends_in_cr);
      if (block_in_place_ && ends_in_cr) {
        held_cr_ = true;
        --n;
      }
    }
    end_ =
        block_start_ + (block_in_place_ || mode_ == Mode::written ? n : decoder_.decode(block, n));
    if (decoder_.ended()) done_ = true;
    return true;
  }
}

}  // namespace quon
