#pragma once
// A log compressed with gzip, read as the bytes it holds: its members one after the other (as
// `cat a.gz b.gz` makes them), in one stream. A damaged or cut file is a read that fails, and
// damage() says where it broke.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/byte_source.h"

namespace quon {

class GzipSource final : public ByteSource {
 public:
  // compressed: the bytes of the .gz file, read from its start; it must outlive this.
  explicit GzipSource(ByteSource& compressed);
  ~GzipSource() override;
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // Reads on in one stream: an offset before the one reached starts again from the beginning,
  // one after it is reached by reading on.
  ssize_t read_at(char* buf, std::size_t n, std::uint64_t offset) override;
  // No size is known before the end: a scan reads it in one stream.
  std::int64_t seekable_size() const override { return -1; }
  bool can_read_again() const override { return true; }
  std::int64_t full_size() override;
  // The compressed file's own mark: what changes it changes the bytes read from it.
  SourceMark mark() override { return compressed_.mark(); }
  bool still_as(const SourceMark& mark) override { return compressed_.still_as(mark); }
  void take_size() override;
  // Why the last read failed, with the byte of the compressed file where it broke; empty when
  // none did (or a read of the compressed file failed: errno said why).
  const std::string& damage() const { return damage_; }

 private:
  void restart();
  // Fills out with up to n bytes; 0 at the end, -1 on a failure.
  ssize_t inflate_some(char* out, std::size_t n);
  ssize_t fail(std::string why);

  ByteSource& compressed_;
  z_stream z_{};
  bool open_ = false;             // z_ is set up
  bool in_member_ = false;        // inside a member: its end not yet met
  bool done_ = false;             // every member read
  std::uint64_t read_in_ = 0;     // compressed bytes read
  std::uint64_t given_out_ = 0;   // bytes handed out
  std::int64_t whole_size_ = -1;  // once read to its end: every byte it holds
  std::vector<unsigned char> in_;
  std::string damage_;
};

}  // namespace quon
