// Every allocation of a whole run made to fail in turn: each run ends with the message of the
// place that ran short (or succeeds), never a crash, a leak or a cut bulletin.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "support.h"

namespace {

// Allocations left before one fails; negative: none fails.
std::atomic<long> allocations_left{-1};
// Aligned allocations made: the run's index and its threads' state are allocated so.
std::atomic<long> aligned_allocations{0};

}  // namespace

// Every form of new and delete, the aligned ones too, goes through malloc (or posix_memalign) and
// free, so that they always match.
namespace {
// Counts down and fails exactly one allocation. With 2 left, two calls succeed and the third finds
// 0 and fails; the counter is then negative and later calls succeed. If threads race at 0, only
// one of them gets the 0 from fetch_sub.
bool this_one_fails() noexcept {
  return allocations_left.load() >= 0 && allocations_left.fetch_sub(1) == 0;
}
void* allocate(std::size_t n) noexcept {
  if (this_one_fails()) return nullptr;
  // malloc may answer a request for 0 bytes with null, which the callers would take for a failure.
  return std::malloc(n == 0 ? 1 : n);
}
void* allocate(std::size_t n, std::align_val_t align) noexcept {
  aligned_allocations.fetch_add(1);
  if (this_one_fails()) return nullptr;
  void* p = nullptr;
  // posix_memalign refuses an alignment smaller than a pointer, so small ones are raised.
  const std::size_t a = std::max(static_cast<std::size_t>(align), sizeof(void*));
  return posix_memalign(&p, a, n == 0 ? 1 : n) == 0 ? p : nullptr;
}
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
// The nothrow forms pass the null on, so code that tests for null is exercised as well as code
// that catches bad_alloc.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new(std::size_t n, std::align_val_t align) {
  if (void* p = allocate(n, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t align) {
  if (void* p = allocate(n, align)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate(n, align);
}
void* operator new[](std::size_t n, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate(n, align);
}
// These deletes free what the news above took from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
// Memory from posix_memalign goes back through plain free, so the aligned forms need nothing of
// their own.
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace quon {
namespace {

using test::read_file;
using test::write_file;

// The first group of messages has a fixed ending. The down2 and down3 messages vary in their text,
// so they are recognised by a fixed part that must come after the last "Not enough memory" in the
// output.
bool is_memory_message(const std::string& err) {
  for (const char* message :
       {"Not enough memory, short of :255 bytes,namelst3",
        "Not enough memory, short of :255 bytes,filelst3", "Not enough memory, short of :110 bytes",
        "Not enough memory, short of :15 bytes,down1,count:0,p:(nil)",
        "Not enough memory, short of :255 bytes"}) {
    if (err.ends_with(message)) return true;
  }
  const std::size_t at = err.rfind("Not enough memory, short of :");
  return at != std::string::npos && (err.find(",down2,count:", at) != std::string::npos ||
                                     err.find(" bytes,down3 ", at) != std::string::npos);
}

TEST(Allocations, EachOneFailingInTurn) {
  for (const std::string flag : {"Y", "N"}) {
    test::TempDir dir;
    write_file(dir / "QUON.CFG", "dl.log\r\nOUT.BBS\r\nart.ans\r\n30-D\r\n7-D\r\n" + flag + "\r\n");
    write_file(dir / "NAME.LST", "SYSOP\r\nGuest\r\n");
    write_file(dir / "FILE.LST", "*.GIF\r\nSECRET.ZIP\r\n");
    std::string log;
    // Forty lines over 20 dates and 7 file names, so names repeat and the counting has something
    // to add up.
    for (int i = 0; i < 40; ++i)
      log += "(D),AL," + test::log_date(i % 20) + ",1,F" + std::to_string(i % 7) + ".ZIP x\r\n";
    write_file(dir / "dl.log", log);
    write_file(dir / "art.ans",
               "CODER\r\n%% 111111111111 $$ 222222222222\r\n"
               "%% 111111111111 $$ 222222222222\r\n");

    // The run uses relative paths, so the process itself moves into the directory and must move
    // back before the next round.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::string complete;
    long runs = 0;
    // Round n lets n allocations pass and fails the next. The loop ends with the first round that
    // has fewer allocations than that, which is a complete run.
    for (long fail_at = 0;; ++fail_at, ++runs) {
      // Written anew each round, so that a failed run can be seen to have left the old bulletin
      // alone.
      write_file("OUT.BBS", "old bulletin\r\n");
      test::CapturedConsole console;
      // Room is reserved before the countdown starts, so that capturing up to 4096 bytes of output
      // does not use up allocations or fail itself.
      console.out_.reserve(4096);
      console.err_.reserve(4096);
      RunWorld world{console, local_today, 1};
      allocations_left = fail_at;
      const int status = run_reported(world);
      // A counter that is still 0 or more never reached its failure. It must be read before the
      // next line resets it.
      const bool none_failed = allocations_left.load() >= 0;
      // Switched off before the test reads files and reports, since those allocate too.
      allocations_left = -1;
      const std::string bulletin = read_file("OUT.BBS");
      // No file whose name starts with .quon may stay behind, whether the run failed or not.
      for (const auto& e : std::filesystem::directory_iterator("."))
        EXPECT_FALSE(e.path().filename().string().starts_with(".quon")) << fail_at;
      std::filesystem::remove("$$temp");
      if (none_failed) {
        ASSERT_EQ(status, 0) << console.err_;
        complete = bulletin;
        break;
      }
      if (status == 0) continue;  // the failed allocation was one the run can do without
      EXPECT_EQ(status, 255);
      EXPECT_TRUE(is_memory_message(console.err_))
          << "allocation " << fail_at << ": " << console.err_;
      EXPECT_EQ(bulletin, "old bulletin\r\n") << "allocation " << fail_at << ": " << console.err_;
      // One broken round is enough; the ones after it would mostly repeat the same report.
      if (testing::Test::HasFailure()) break;
    }
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".quon"));
    }
    std::filesystem::current_path(before);
    // Counts the rounds in which an allocation failed. Without this lower bound the test would
    // pass even if the replaced operators were not in use.
    EXPECT_GT(runs, 20) << flag;
    EXPECT_GT(aligned_allocations.load(), 0) << flag;
    EXPECT_TRUE(complete.starts_with("RoVaN\r\n")) << complete;
  }
}

}  // namespace
}  // namespace quon
