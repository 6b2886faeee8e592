#pragma once
// Where the bytes of a file come from: a descriptor (read at any offset when it is a regular
// file, read on from where it is otherwise) or bytes held in memory.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vocabulary/vocabulary.h"

namespace quon {

// Calls call() again while it fails with EINTR (a signal was handled first), and returns what it
// returned then. Async-signal-safe where call() is.
template <typename Call>
auto retry_on_eintr(Call&& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

// A FIFO is read and written without ever blocking in open() or in a read or write: where no
// program writes to it (or reads from it), a read sees its end (a write fails); where one is there
// but sends nothing (takes nothing) for kQuietFifoSeconds, the read (the write) fails with
// ETIMEDOUT.
// Waits until fd, which does not block, is ready for events (POLLIN, POLLOUT) or kQuietFifoSeconds
// have passed; false (errno ETIMEDOUT) then, or on a failure of poll().
bool wait_until_ready(int fd, short events);
// A file opened without waiting (O_NONBLOCK) is read and written as usual from then on, unless
// it is a FIFO, which goes on without blocking.
void block_unless_fifo(int fd);

// What a source's bytes were when a scan began: its size and its first and last blocks below
// that size. A scan that ends with the source no shorter, those blocks the same and, where the
// size is the same, no change since, read bytes that no one changed meanwhile (a board that
// appends changes none); empty where the source cannot tell.
struct SourceMark {
  bool known = false;
  std::int64_t size = 0;
  // When the file last changed: a write that keeps its size but changes it, and changes it back,
  // shows here.
  std::int64_t changed_s = 0;
  long changed_ns = 0;
  // The blocks' lengths and digests (of 128 bits, keyed afresh by each run).
  std::uint64_t head_bytes = 0;
  std::uint64_t tail_bytes = 0;
  std::uint64_t head[2] = {};
  std::uint64_t tail[2] = {};
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills buf from offset; returns the count, 0 at the end, -1 on a read error (errno set).
  // Sources that cannot seek read on from where they are.
  virtual ssize_t read_at(char* buf, std::size_t n, std::uint64_t offset) = 0;
  // Total size when it is known and the source can read at any offset; -1 otherwise.
  virtual std::int64_t seekable_size() const = 0;
  // The mark of the bytes as they are now, and whether they still are as marked. A source
  // held in memory never changes.
  virtual SourceMark mark() { return {}; }
  virtual bool still_as(const SourceMark& mark) {
    (void)mark;
    return true;
  }
  // Takes the size afresh, for a scan that reads the source again.
  virtual void take_size() {}
  // Whether the bytes can be read again after a scan, from any offset (not a FIFO's), and
  // their whole size then, the source read to its end where it must be; -1 where unknown.
  virtual bool can_read_again() const { return seekable_size() >= 0; }
  virtual std::int64_t full_size() { return seekable_size(); }
};

class FdSource final : public ByteSource {
 public:
  static constexpr std::size_t kMarkBlock = 64u << 10;
  explicit FdSource(int fd);
  ssize_t read_at(char* buf, std::size_t n, std::uint64_t offset) override;
  std::int64_t seekable_size() const override { return size_; }
  // A regular file's mark: its size, and the blocks of kMarkBlock bytes at its start and right
  // before that size; still_as() reads them again through the descriptor.
  SourceMark mark() override;
  bool still_as(const SourceMark& mark) override;
  void take_size() override;

 private:
  int fd_;
  std::int64_t size_ = -1;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  ssize_t read_at(char* buf, std::size_t n, std::uint64_t offset) override;
  std::int64_t seekable_size() const override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::string_view bytes_;
};

}  // namespace quon
