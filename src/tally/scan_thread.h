#pragma once
// A thread of the scan, on a small stack of its own; work cut into parts for threads of them.

#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace quon::detail {

// A scan thread needs little stack: what it does not take of the address space is left for the
// table. The stack is the thread's own, mapped here and unmapped once the thread is joined: the
// system's stacks are kept for threads to come, and would hold address space from a scan made
// again on one thread.
class ScanThread {
 public:
  ScanThread() = default;
  ScanThread(const ScanThread&) = delete;
  ScanThread& operator=(const ScanThread&) = delete;
  ~ScanThread() { join(); }

  // False when the system gives no thread.
  bool start(std::function<void()> body) {
    body_ = std::move(body);
    void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED) return false;
    // Its lowest page is a guard: a stack that overflows faults there.
    (void)mprotect(stack, kGuard, PROT_NONE);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
      munmap(stack, kStack);
      return false;
    }
    running_ = pthread_attr_setstack(&attr, stack, kStack) == 0 &&
               pthread_create(&thread_, &attr, &ScanThread::run, this) == 0;
    pthread_attr_destroy(&attr);
    if (running_) {
      stack_ = stack;
    } else {
      munmap(stack, kStack);
    }
    return running_;
  }
  void join() {
    if (running_) pthread_join(thread_, nullptr);
    running_ = false;
    if (stack_ != nullptr) munmap(stack_, kStack);
    stack_ = nullptr;
  }

 private:
  static constexpr std::size_t kStack = 1u << 20;
  static constexpr std::size_t kGuard = 4096;
  static void* run(void* self) {
    static_cast<ScanThread*>(self)->body_();
    return nullptr;
  }
  std::function<void()> body_;
  pthread_t thread_{};
  void* stack_ = nullptr;
  bool running_ = false;
};

// Runs part(0) ... part(parts - 1), each on a thread of its own but the first, which the caller
// runs; a part no thread can be had for (memory, limits) the caller runs too. Returns once every
// part is done.
template <typename Part>
void run_parts(std::size_t parts, const Part& part) {
  std::vector<std::unique_ptr<ScanThread>> threads;
  std::size_t started = 1;
  try {
    for (; started < parts; ++started) {
      threads.push_back(std::make_unique<ScanThread>());
      if (!threads.back()->start([&part, started] { part(started); })) {
        threads.pop_back();
        break;
      }
    }
  } catch (const std::bad_alloc&) {
  }
  part(0);
  for (std::size_t k = started; k < parts; ++k) part(k);
  for (const auto& thread : threads) thread->join();
}

}  // namespace quon::detail
