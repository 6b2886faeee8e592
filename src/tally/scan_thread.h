#pragma once
// A thread of the scan, on a small stack of its own.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <utility>

namespace quon::detail {

// A scan thread needs little stack: what it does not take of the address space is left for the
// table.
class ScanThread {
 public:
  ScanThread() = default;
  ScanThread(const ScanThread&) = delete;
  ScanThread& operator=(const ScanThread&) = delete;
  ~ScanThread() { join(); }

  // False when the system gives no thread.
  bool start(std::function<void()> body) {
    body_ = std::move(body);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, kStack);
    running_ = pthread_create(&thread_, &attr, &ScanThread::run, this) == 0;
    pthread_attr_destroy(&attr);
    return running_;
  }
  void join() {
    if (running_) pthread_join(thread_, nullptr);
    running_ = false;
  }

 private:
  static constexpr std::size_t kStack = 1u << 20;
  static void* run(void* self) {
    static_cast<ScanThread*>(self)->body_();
    return nullptr;
  }
  std::function<void()> body_;
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace quon::detail
