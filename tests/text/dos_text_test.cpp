#include <fcntl.h>
#include <gtest/gtest.h>

#include <utility>

#include "support.h"
#include "text/plain_block.h"
#include "text/text.h"

namespace quon {
namespace {

using Lines = std::vector<std::string>;

// The lines of raw read in pieces from blocks of the given size, a line's pieces joined.
Lines joined_pieces(const std::string& raw, std::size_t block) {
  MemorySource source(raw);
  LineReader reader(source, 0, -1, block, LineReader::Mode::pieces);
  Lines lines;
  std::string line;
  std::string_view piece;
  bool ends = false;
  while (reader.next_piece(piece, ends)) {
    line += piece;
    if (ends) lines.push_back(std::exchange(line, {}));
  }
  return lines;
}

TEST(DosText, ReadingRules) {
  struct Case {
    std::string raw;
    Lines lines;
  };
  const Case cases[] = {
      {"A\r\nB\r\n", {"A\n", "B\n"}},
      {"A\nB", {"A\n", "B"}},
      {"A\r\r\nB", {"A\r\n", "B"}},    // of two CRs only the first is dropped
      {"A\r\r\r\nB", {"A\r\n", "B"}},  // the third is dropped again
      {"A\r\x1a"
       "B\n",
       {"A\x1a"
        "B\n"}},  // 1A right after a CR is an ordinary byte
      {"A\nB\x1a"
       "C\nD\n",
       {"A\n", "B"}},  // the first other 1A ends the file, mid-line too
      {"A\r\r\x1a"
       "B",
       {"A\r"}},  // the second CR was taken, so this 1A ends the file
      {std::string("A\0B\n", 4), {std::string("A\0B\n", 4)}},  // 00 passes
      {"\x1a", {}},
      {"", {}},
      {"X\r", {"X"}},  // a CR at the very end is dropped
      {"A\r\nB\r\n\r\nC", {"A\n", "B\n", "\n", "C"}},
      {"A\r\nB\r\r\nC\r\n", {"A\n", "B\r\n", "C\n"}},
      {"\r\n\r\n", {"\n", "\n"}},
      // Longer than the sixteen bytes the block test looks at together: a lone CR, a CR at the
      // edge of sixteen bytes, a 1A, each where only a whole-block look finds it.
      {"0123456789abcde\r\nghijklmnopqrstu\rXwxyz0123456789\r\n",
       {"0123456789abcde\n", "ghijklmnopqrstuXwxyz0123456789\n"}},
      {"0123456789abcdef0123456789\x1a"
       "bcdef\r\n",
       {"0123456789abcdef0123456789"}},
      {"0123456789abcdef0123456789abcde\r", {"0123456789abcdef0123456789abcde"}},
  };
  for (const Case& c : cases) {
    // The same lines whatever the size of the reader's blocks; in pieces, the same lines without
    // their LF, whether a block is decoded or taken in place.
    Lines bodies;
    for (const std::string& line : c.lines)
      bodies.push_back(line.ends_with('\n') ? line.substr(0, line.size() - 1) : line);
    for (std::size_t block = 1; block <= c.raw.size() + 1; ++block) {
      EXPECT_EQ(test::dos_lines(c.raw, block), c.lines)
          << testing::PrintToString(c.raw) << " in blocks of " << block;
      EXPECT_EQ(joined_pieces(c.raw, block), bodies)
          << testing::PrintToString(c.raw) << " in pieces of " << block;
    }
  }
}

// A block is taken in place only when its every CR ends a line and it holds no 1A; the test
// looks at 64 bytes at once, then 16. A lone CR or a 1A at every place of a long block, whose
// lines end in CR LF or LF, read in one block and in small ones: the lines in pieces are those
// the decoder gives, byte by byte.
TEST(DosText, ABlockIsTakenInPlaceOnlyWhenItHasPlainLineEnds) {
  std::string plain;
  for (int k = 0; k < 12; ++k)
    plain += "line-" + std::to_string(100000000 + k) + (k % 3 == 1 ? "\n" : "\r\n");
  const auto pieces_of = [](const std::string& raw, std::size_t block = 4096) {
    MemorySource source(raw);
    LineReader reader(source, 0, -1, block, LineReader::Mode::pieces);
    Lines lines;
    std::string_view piece;
    bool ends = false;
    while (reader.next_piece(piece, ends)) lines.emplace_back(piece);
    return lines;
  };
  // A line end at every place of the first bytes searched inline and past them.
  std::string lengths;
  Lines each;
  for (std::size_t n = 0; n < 150; ++n) {
    each.push_back(std::string(n, static_cast<char>('a' + n % 26)));
    lengths += each.back() + (n % 3 == 0 ? "\n" : "\r\n");
  }
  EXPECT_EQ(pieces_of(lengths), each);
  for (std::size_t at = 0; at < plain.size(); ++at) {
    for (const char byte : {'\r', '\x1a'}) {
      std::string raw = plain;
      raw.insert(at, 1, byte);
      Lines bodies;
      for (const std::string& line : test::dos_lines(raw, 1))
        bodies.push_back(line.ends_with('\n') ? line.substr(0, line.size() - 1) : line);
      // In one block, and in blocks that end anywhere in a line (a line longer than the
      // smallest comes in pieces: they are joined again).
      EXPECT_EQ(pieces_of(raw), bodies) << testing::PrintToString(raw);
      for (const std::size_t block : {19u, 64u}) {
        EXPECT_EQ(joined_pieces(raw, block), bodies)
            << testing::PrintToString(raw) << " in blocks of " << block;
      }
    }
  }
}

// A block plain but for the CR at its end is taken in place all the same, the CR kept for the
// next block: lines of CR LF read in blocks that end between the two, and at the very end a lone
// CR (dropped) or a CR with no LF after it.
TEST(DosText, ABlockThatEndsInACrIsTakenInPlace) {
  std::string text;
  Lines want;
  for (int k = 0; k < 40; ++k) {
    want.push_back("line-" + std::to_string(1000 + k));
    text += want.back() + "\r\n";
  }
  for (const std::string_view end : {"", "\r", "x\r", "\rx"}) {
    const std::string raw = text + std::string(end);
    Lines bodies = want;
    if (end == "x\r" || end == "\rx") bodies.push_back("x");
    // Each line is 11 bytes: blocks of these sizes end on a CR now and then, and in the middle
    // of a line elsewhere.
    for (const std::size_t block : {21u, 32u, 43u, 87u, 11u, 12u}) {
      MemorySource source(raw);
      LineReader reader(source, 0, -1, block, LineReader::Mode::pieces);
      Lines lines;
      std::size_t in_place = 0;
      std::string line;
      std::string_view piece;
      bool ends = false;
      while (reader.next_piece(piece, ends)) {
        line += piece;
        if (!ends) continue;
        lines.push_back(std::exchange(line, {}));
        if (!reader.plain_rest().empty()) ++in_place;
      }
      EXPECT_EQ(lines, bodies) << testing::PrintToString(raw) << " in blocks of " << block;
      // All but a few lines at the ends: no block was decoded but the last, where it holds a
      // lone CR.
      if (block > 12) {
        EXPECT_GE(in_place, want.size() - 4) << block;
      }
    }
  }
}

TEST(DosText, DecoderCarriesACrAcrossBlocks) {
  // Every split of the text into two blocks decodes to the same bytes.
  const std::string raw = "(A,B\r\r\nC\r\x1a\r\nD\r\n\x1a tail";
  const std::string whole = [&] {
    std::string copy = raw;
    DosDecoder decoder;
    copy.resize(decoder.decode(copy.data(), copy.size()));
    return copy;
  }();
  EXPECT_EQ(whole, "(A,B\r\nC\x1a\nD\n");
  for (std::size_t cut = 0; cut <= raw.size(); ++cut) {
    std::string first = raw.substr(0, cut);
    std::string second = raw.substr(cut);
    DosDecoder decoder;
    std::string out = first.substr(0, decoder.decode(first.data(), first.size()));
    out += second.substr(0, decoder.decode(second.data(), second.size()));
    EXPECT_EQ(out, whole) << "cut at " << cut;
  }
}

TEST(DosText, ReaderReadsLongLinesWholeFromAFile) {
  test::TempDir dir;
  const std::string long_line(300000, 'x');
  test::write_file(dir / "f", long_line + "\r\nshort\r\n");
  DosReader reader;
  ASSERT_TRUE(reader.open(dir / "f"));
  std::string line;
  ASSERT_TRUE(reader.lines().read_line(line));
  EXPECT_EQ(line, long_line + "\n");
  ASSERT_TRUE(reader.lines().read_line(line));
  EXPECT_EQ(line, "short\n");
  EXPECT_FALSE(reader.lines().read_line(line));
  EXPECT_EQ(reader.lines().status(), ReadStatus::ok);
}

TEST(DosText, ReaderRefusesDirectoriesAndMissingFiles) {
  test::TempDir dir;
  DosReader reader;
  EXPECT_FALSE(reader.open(dir.path()));
  EXPECT_EQ(reader.error(), EISDIR);
  EXPECT_FALSE(reader.open(dir / "missing"));
  EXPECT_EQ(reader.error(), ENOENT);
}

TEST(DosText, WriterSendsLfAsCrLf) {
  test::TempDir dir;
  DosWriter writer;
  writer.adopt(open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  writer.write("A\nB");
  writer.write(std::string("\0\x9c\n", 3));
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(test::read_file(dir / "out"), std::string("A\r\nB\0\x9c\r\n", 8));
  EXPECT_EQ(to_dos_text("x\ny\n"), "x\r\ny\r\n");
}

// A read that fails part way ends the lines with the error: the lines before it are handed out
// whole, the bytes of the failed read never, and the last line read is not taken for a last
// line without its line end.
TEST(DosText, AReadThatFailsPartWayIsAnError) {
  class Failing final : public ByteSource {
   public:
    explicit Failing(std::string bytes, std::size_t good) : bytes_(std::move(bytes)), good_(good) {}
    ssize_t read_at(char* buf, std::size_t n, std::uint64_t offset) override {
      if (offset + n > good_) {
        errno = EIO;
        return -1;
      }
      std::memcpy(buf, bytes_.data() + offset, n);
      return static_cast<ssize_t>(n);
    }
    std::int64_t seekable_size() const override { return static_cast<std::int64_t>(bytes_.size()); }

   private:
    std::string bytes_;
    std::size_t good_;
  };
  const std::string text = "one\r\ntwo\r\nthree\r\nfour\r\n";
  for (const LineReader::Mode mode : {LineReader::Mode::lines, LineReader::Mode::pieces}) {
    Failing source(text, 14);  // "one", "two" and half of "three"
    LineReader reader(source, 0, -1, 4, mode);
    Lines lines;
    std::string_view piece;
    bool ends = false;
    std::string line;
    while (mode == LineReader::Mode::lines ? reader.read_line(line)
                                           : reader.next_piece(piece, ends)) {
      if (mode == LineReader::Mode::pieces) {
        line += piece;
        if (!ends) continue;
      }
      lines.push_back(std::exchange(line, {}));
    }
    EXPECT_EQ(reader.status(), ReadStatus::failed);
    EXPECT_EQ(reader.error(), EIO);
    EXPECT_EQ(lines,
              mode == LineReader::Mode::lines ? (Lines{"one\n", "two\n"}) : (Lines{"one", "two"}));
  }
}

TEST(DosText, WriterReportsAFullDevice) {
  DosWriter writer;
  writer.adopt(open("/dev/full", O_WRONLY));
  writer.write("line\n");
  EXPECT_FALSE(writer.finish());
  EXPECT_EQ(writer.error(), ENOSPC);
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// Each form of the block test (the widest that runs here, and each narrower one) says the same
// of blocks of every length with a lone CR, a 1A, or a CR as their last byte at every place,
// however the block lies against the vectors' bounds, in lines that end with CR LF and with LF.
TEST(PlainBlock, EveryFormAgreesAtEveryPlace) {
  const std::vector<detail::Vectors> forms = test::vector_widths();
  for (const char* line_end : {"\r\n", "\n"}) {
    SCOPED_TRACE(line_end);
    std::string clean;
    while (clean.size() < 300) clean += std::string("(D),A,12-20-2026,1,F.ZIP") + line_end;
    for (std::size_t n = 0; n <= 300; n += (n < 140 ? 1 : 7)) {
      for (std::size_t shift = 0; shift < 2; ++shift) {
        const std::string block = clean.substr(shift, n);
        // A block that begins or ends inside a CR LF is plain only where no CR is cut off its LF.
        const bool plain = block.empty() || block.back() != '\r';
        for (const detail::Vectors form : forms)
          EXPECT_EQ(detail::only_plain_line_ends(block.data(), block.size(), form), plain) << n;
        for (std::size_t at = 0; at < n; at += (n < 40 ? 1 : 5)) {
          for (const char bad : {'\r', '\x1a'}) {
            std::string b = block;
            b[at] = bad;
            const bool lone = bad == '\x1a' || at + 1 == n || b[at + 1] != '\n';
            for (const detail::Vectors form : forms)
              EXPECT_EQ(detail::only_plain_line_ends(b.data(), b.size(), form),
                        !lone && (b.empty() || b.back() != '\r'))
                  << n << " " << at << " " << static_cast<int>(form);
          }
        }
      }
    }
    EXPECT_EQ(detail::only_plain_line_ends(clean.data(), clean.size()),
              detail::only_plain_line_ends(clean.data(), clean.size(), forms.back()));
  }
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// What a file's mark tells after a scan: a log that only grew is the same log; one rewritten
// in its middle at the same size, within the second the mark was taken, is told by its change
// time to the nanosecond; a source takes its size afresh for a scan made again.
TEST(FileMark, GrownRewrittenAndTakenAgain) {
  const test::TempDir dir;
  const std::string path = dir / "dl.log";
  const std::string block(FdSource::kMarkBlock, 'x');
  test::write_file(path, block + block + block);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FdSource source(fd);
  SourceMark mark = source.mark();
  ASSERT_TRUE(mark.known);
  // Appended to, as a board appends: still the log that was read.
  ASSERT_EQ(pwrite(fd, "more\r\n", 6, static_cast<off_t>(3 * block.size())), 6);
  EXPECT_TRUE(source.still_as(mark));
  // A scan made again reads it as it is then.
  EXPECT_EQ(source.seekable_size(), static_cast<std::int64_t>(3 * block.size()));
  source.take_size();
  EXPECT_EQ(source.seekable_size(), static_cast<std::int64_t>(3 * block.size() + 6));
  // A byte of the middle block changed, the size kept, in the same second as the mark: only the
  // change time tells (the system's clock of change times moves at least every few ms).
  // The change times' own clock: written until a change falls early in its second.
  for (struct stat changed{};;) {
    ASSERT_EQ(pwrite(fd, "x", 1, static_cast<off_t>(block.size() + 7)), 1);
    ASSERT_EQ(fstat(fd, &changed), 0);
    if (changed.st_ctim.tv_nsec < 300'000'000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  source.take_size();
  mark = source.mark();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(pwrite(fd, "y", 1, static_cast<off_t>(block.size() + 7)), 1);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  if (st.st_ctim.tv_nsec == 0 && mark.changed_ns == 0)
    GTEST_SKIP() << "this file system keeps change times to the second";
  ASSERT_EQ(st.st_ctim.tv_sec, mark.changed_s) << "the second passed: the test's own timing";
  EXPECT_FALSE(source.still_as(mark));
  close(fd);
}

}  // namespace
}  // namespace quon
