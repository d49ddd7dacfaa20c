// The threads of the software rasterizer: a pool that runs the jobs of one
// flush (set-up chunks, bands) on its workers and the calling thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gfx {

// Runs the bands of one flush on a few threads. Bands are handed out under
// the mutex (a flush has a few dozen), and a worker only takes bands of the
// run it was woken for. A run may ask for fewer threads than the pool has:
// the workers past that number stay asleep (which bands a thread takes never
// changes a pixel, so any number gives the same frame).
class BandPool {
 public:
  explicit BandPool(int threads) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
  }
  ~BandPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs job(band) for every band in 0..bands-1, on the caller and at most
  // threads - 1 of the workers (all of them by default).
  template <typename Job>
  void run(int bands, const Job& job, int threads = 1 << 30) {
    const int helpers = std::min(threads - 1, static_cast<int>(workers_.size()));
    if (helpers <= 0 || bands <= 1) {
      for (int b = 0; b < bands; ++b) job(b);
      return;
    }
    const std::function<void(int)> fn = job;
    uint64_t generation;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &fn;
      bands_ = bands;
      next_ = 0;
      pending_ = bands;
      helpers_ = helpers;
      generation = ++generation_;
    }
    // The workers past `helpers` wake, find the run is not theirs and sleep
    // on (a notify_one could wake one of them in place of a helper).
    wake_.notify_all();
    work(generation);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void work(uint64_t generation) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (generation_ == generation && next_ < bands_) {
      const int band = next_++;
      const std::function<void(int)>* job = job_;
      lock.unlock();
      (*job)(band);
      lock.lock();
      if (--pending_ == 0) done_.notify_all();
    }
  }
  // Worker `index` (1 ..) takes part in the runs that ask for more than
  // `index` threads.
  void workerLoop(int index) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && index <= helpers_); });
        if (stopping_) return;
        seen = generation_;
      }
      work(seen);
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(int)>* job_ = nullptr;
  int bands_ = 0;
  int next_ = 0;
  int pending_ = 0;
  int helpers_ = 0;  // the workers the current run asks for
  uint64_t generation_ = 0;
  bool stopping_ = false;
};

}  // namespace gfx
