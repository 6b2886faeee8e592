#pragma once
// Memory that threads may still read after it was replaced, freed once none can. The protocol:
//   - a thread reads such memory only between enter() and leave() of its Reader, and holds no
//     pointer into it past a refresh() or a leave();
//   - enter() and refresh() set the reader's epoch to the current one; leave() to none;
//   - retire() keeps what was replaced, marked with the epoch it was replaced in, and begins a
//     new epoch; whatever is marked with an epoch older than every reader's is freed, by the
//     first thread to enter, refresh, leave or retire after that.
// A thread inside a long time keeps what was retired meanwhile: a reader refreshes between
// blocks of lines, so that what a growing table replaced is freed within a block of each.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quon {

class Epochs {
 public:
  // What a retired object is.
  struct Retired {
    virtual ~Retired() = default;
  };
  class Reader {
   public:
    explicit Reader(Epochs& epochs) : epochs_(epochs) { epochs_.add(*this); }
    ~Reader() { epochs_.remove(*this); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

   private:
    friend class Epochs;
    Epochs& epochs_;
    std::atomic<std::uint64_t> epoch_{kOutside};
  };

  Epochs() { retired_.reserve(kRoom); }
  Epochs(const Epochs&) = delete;
  Epochs& operator=(const Epochs&) = delete;

  void enter(Reader& reader) {
    std::uint64_t now = epoch_.load();
    for (;;) {
      // Seen by retire() once stored, unless a new epoch began meanwhile: then again.
      reader.epoch_.store(now);
      const std::uint64_t after = epoch_.load();
      if (after == now) break;
      now = after;
    }
    if (waiting_.load(std::memory_order_relaxed)) free_unread();
  }
  void refresh(Reader& reader) {
    if (reader.epoch_.load(std::memory_order_relaxed) != epoch_.load(std::memory_order_relaxed))
      enter(reader);
  }
  void leave(Reader& reader) {
    reader.epoch_.store(kOutside);
    if (waiting_.load(std::memory_order_relaxed)) free_unread();
  }
  // Keeps old until no reader can read it. Room is kept for as many as a table of every entry
  // number can retire, with none freed meanwhile: no memory is asked for.
  void retire(std::unique_ptr<Retired> old);
  // Frees all retired, with no reader inside.
  void free_all();

 private:
  static constexpr std::uint64_t kOutside = 0;
  static constexpr std::size_t kRoom = 64;
  void add(Reader& reader);
  void remove(Reader& reader);
  void free_unread();

  std::atomic<std::uint64_t> epoch_{1};
  std::atomic<bool> waiting_{false};  // something is retired
  std::mutex lock_;
  std::vector<Reader*> readers_;
  std::vector<std::pair<std::uint64_t, std::unique_ptr<Retired>>> retired_;
};

}  // namespace quon
