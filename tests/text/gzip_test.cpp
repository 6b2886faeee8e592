// A gzip log read as the bytes it holds: members one after another, any offset read again, and
// a damaged, cut or padded file a read that fails with where it broke.
#include "gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "text/gzip_source.h"

namespace quon {
namespace {

using test::gzipped;

// Everything the source gives, read in blocks of n.
std::string read_all(GzipSource& source, std::size_t n, bool& failed) {
  std::string out;
  std::string block(n, '\0');
  failed = false;
  for (;;) {
    // The offset is the count of bytes collected so far, so a short read is simply continued from
    // where it stopped.
    const ssize_t got = source.read_at(block.data(), n, out.size());
    if (got < 0) {
      failed = true;
      return out;
    }
    if (got == 0) return out;
    out.append(block, 0, static_cast<std::size_t>(got));
  }
}

TEST(Gzip, MembersOneAfterAnother) {
  // A fixed seed gives the same text on every run.
  std::mt19937 random(7);
  std::string a, b;
  for (int i = 0; i < 20000; ++i) a += "(D),Caller " + std::to_string(random() % 97) + ",line\r\n";
  for (int i = 0; i < 300; ++i) b += "(D),B," + std::to_string(i) + "\r\n";
  // The empty last member adds no bytes, but the source still has to get through it to a clean
  // end.
  const std::string file = gzipped(a) + gzipped(b) + gzipped("");
  // From single bytes up to a block larger than both texts together, so that reads end inside
  // members as well as at their bounds.
  for (const std::size_t n : {1u, 7u, 4096u, 1u << 20}) {
    MemorySource bytes(file);
    GzipSource source(bytes);
    bool failed = false;
    EXPECT_EQ(read_all(source, n, failed), a + b) << n;
    EXPECT_FALSE(failed);
    EXPECT_EQ(source.full_size(), static_cast<std::int64_t>(a.size() + b.size()));
  }
  // Any offset, before or after the one reached.
  MemorySource bytes(file);
  GzipSource source(bytes);
  char got[16];
  ASSERT_EQ(source.read_at(got, 16, 100000), 16);
  EXPECT_EQ(std::string(got, 16), (a + b).substr(100000, 16));
  // This offset lies before the one just read, so the source has to go back, not only forward.
  ASSERT_EQ(source.read_at(got, 16, 10), 16);
  EXPECT_EQ(std::string(got, 16), a.substr(10, 16));
}

TEST(Gzip, DamageIsAFailedReadThatSaysWhere) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "(D),A,12-20-2026,1,F" + std::to_string(i) + ".ZIP\r\n";
  const std::string good = gzipped(text);
  std::string flipped = good;
  // The XOR changes four bits, so the byte is sure to differ while the file keeps its length.
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x55);
  // Cutting three bytes reaches only the eight-byte trailer that ends a gzip member: the read must
  // fail even though the compressed data is whole.
  const struct {
    std::string file;
    // Only the start of the message: where a flipped byte is noticed depends on the decoder, so
    // that case leaves the number open.
    std::string damage;
  } cases[] = {
      {good.substr(0, good.size() / 2),
       "the gzip file ends inside its data, at byte " + std::to_string(good.size() / 2)},
      {good.substr(0, good.size() - 3),
       "the gzip file ends inside its data, at byte " + std::to_string(good.size() - 3)},
      {flipped, "the gzip data is damaged at byte "},
      {good + "junk",
       "the bytes at byte " + std::to_string(good.size()) + " of the gzip file are no gzip data"},
      {"plain text, not gzip\r\n", "the bytes at byte 0 of the gzip file are no gzip data"},
      {"", "the gzip file is empty: it holds no gzip data"},
  };
  for (const auto& c : cases) {
    MemorySource bytes(c.file);
    GzipSource source(bytes);
    bool failed = false;
    (void)read_all(source, 4096, failed);
    EXPECT_TRUE(failed) << c.damage;
    EXPECT_TRUE(source.damage().starts_with(c.damage)) << source.damage();
    // After a failed read the full size is unknown, given as -1.
    EXPECT_EQ(source.full_size(), -1);
  }
}

}  // namespace
}  // namespace quon
