#pragma once
// Reading DOS text: a CR is dropped and the byte after it taken as it is, and the first other 1A
// ends the text. One line reader hands out the decoded lines of any byte source.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "text/byte_source.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quon {

// Turns raw bytes into text in place: a CR is dropped and the byte after it is taken as it is (so
// of two CRs only the first goes, and a 1A right after a CR is an ordinary byte); the first other
// 1A ends the file. Keeps its state across blocks; a fresh decoder starts at a line start.
class DosDecoder {
 public:
  // Decodes data[0, n) in place and returns the decoded length. After the end mark has been met,
  // ended() is true and nothing more is decoded.
  std::size_t decode(char* data, std::size_t n);
  bool ended() const { return ended_; }
  // The last block ended in a CR: the next byte is taken as it is.
  bool pending() const { return pending_cr_; }

 private:
  bool pending_cr_ = false;
  bool ended_ = false;
};

enum class ReadStatus { ok, failed };

// Reads a source in blocks, decodes them and hands out whole lines: it fills its buffer, hands
// out every complete line in place, and moves the unread tail to the front before the next read,
// placed so that every read lands on an aligned address. A line of any length is kept whole.
class LineReader {
 public:
  static constexpr std::size_t kBlock = 64u << 10;
  // lines: next() and read_line(), lines with their LF. pieces: next_piece(), lines without
  // their line end; a block whose only CRs stand right before an LF and that holds no 1A is then
  // not copied to decode it: its lines are handed out in place, each without its CR LF.
  // written: next() and read_line() on bytes that a DosWriter wrote, given back as they were
  // written: only the CR that the writer put before each LF goes; a CR elsewhere and a 1A are
  // bytes like any other.
  enum class Mode { lines, pieces, written };

  // Reads source from offset start up to end (to the end of the source when end is negative).
  explicit LineReader(ByteSource& source, std::uint64_t start = 0, std::int64_t end = -1,
                      std::size_t block = kBlock, Mode mode = Mode::lines);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // Reads from start up to end afresh, keeping the buffer; of another source where one is given.
  void restart(std::uint64_t start, std::int64_t end);
  void restart(ByteSource& source, std::uint64_t start, std::int64_t end) {
    source_ = &source;
    restart(start, end);
  }

  // The next line with its LF when it has one; the view stays valid until the next call. False
  // when no text is left: the end of the bytes, the end mark, or a read error (see status()).
  bool next(std::string_view& line);
  // The same, copied into line.
  bool read_line(std::string& line);
  // In pieces mode: the next line without its line end, but a line longer than a block is not
  // kept whole: it is handed out in pieces, each with line_ends false, its last piece true.
  // Memory then stays a few blocks whatever the length of a line.
  bool next_piece(std::string_view& piece, bool& line_ends);

  // In pieces mode, between lines: the bytes from the next line on where they all lie in a block
  // handed out in place (a CR only right before an LF, no 1A), else none. A caller may take whole
  // lines of them itself, and then skip_plain() their bytes, up to right after an LF.
  std::string_view plain_rest() const {
    if (!block_in_place_ || piece_open_ || pos_ < block_start_) return {};
    return {buf_ + pos_, end_ - pos_};
  }
  void skip_plain(std::size_t n) {
    if (n == 0) return;
    pos_ = scan_ = pos_ + n;
    last_had_lf_ = true;
  }

  ReadStatus status() const { return error_ == 0 ? ReadStatus::ok : ReadStatus::failed; }
  int error() const { return error_; }  // errno of a failed read, else 0
  bool met_end_mark() const { return decoder_.ended(); }
  // In pieces mode: whether the line that the last piece ended was ended by an LF (the last line
  // of a text may have none).
  bool last_line_had_lf() const { return last_had_lf_; }
  // Where the source has been read to, and the line ends among the bytes read but not yet handed
  // out: with them, the line just handed out is found again in the source by reading back.
  std::uint64_t read_to() const { return offset_; }
  std::size_t unread_line_ends() const;

 private:
  bool fill();
  // next_piece() when the buffer holds no whole line.
  bool next_piece_past_buffer(std::string_view& piece, bool& line_ends);
  // Hands out the line that ends at the LF at lf, without its line end.
  void take_line(std::size_t lf, std::string_view& piece, bool& line_ends);

  ByteSource* source_;
  std::uint64_t offset_;
  std::int64_t end_offset_;
  std::size_t block_;
  Mode mode_;
  DosDecoder decoder_;
  std::unique_ptr<char[]> storage_;
  char* buf_ = nullptr;  // storage_ aligned
  std::size_t capacity_ = 0;
  std::size_t pos_ = 0;  // the unread text is buf_[pos_, end_)
  std::size_t end_ = 0;
  std::size_t scan_ = 0;  // buf_[pos_, scan_) holds no LF
  bool done_ = false;
  bool piece_open_ = false;      // next_piece() handed out a piece of a line not yet ended
  bool block_in_place_ = false;  // the last block read was not decoded (see Mode::pieces)
  bool held_cr_ = false;         // it ended in a CR, kept at buf_[end_] for the next block
  bool last_had_lf_ = false;
  std::size_t block_start_ = 0;  // where it starts in buf_
  int error_ = 0;
};

namespace detail {

// The first ch of data[from, n), or n.
inline std::size_t find(const char* data, std::size_t from, std::size_t n, char ch) {
  if (from >= n) return n;
  const void* hit = std::memchr(data + from, ch, n - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : n;
}

// The first LF of data[from, n), or n. A line is mostly short: its first bytes are looked at
// here, 16 at a time, and memchr goes on past them.
inline std::size_t find_lf(const char* data, std::size_t from, std::size_t n) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (int k = 0; k < 4 && from + 16 <= n; ++k, from += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
    if (mask != 0) return from + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  return find(data, from, n, '\n');
}

}  // namespace detail

// A whole line in the buffer is handed out here, inline; the rest is next_piece_past_buffer().
inline bool LineReader::next_piece(std::string_view& piece, bool& line_ends) {
  const std::size_t lf = detail::find_lf(buf_, scan_, end_);
  if (lf == end_) return next_piece_past_buffer(piece, line_ends);
  take_line(lf, piece, line_ends);
  return true;
}

inline void LineReader::take_line(std::size_t lf, std::string_view& piece, bool& line_ends) {
  // A CR before the LF is part of the line end only in a block handed out in place.
  const bool cr = block_in_place_ && lf > block_start_ && buf_[lf - 1] == '\r';
  piece = std::string_view(buf_ + pos_, lf - cr - pos_);
  pos_ = scan_ = lf + 1;
  line_ends = true;
  piece_open_ = false;
  last_had_lf_ = true;
}

}  // namespace quon
