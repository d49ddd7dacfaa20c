// The threads of the software rasterizer: a pool that runs the jobs of one
// flush (set-up chunks, bands) on its workers and the calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace gfx {

// Runs the jobs of one run (a flush's set-up chunks, then its bands) on a
// few threads. A run may ask for fewer threads than the pool has: the
// workers past that number stay out of it (which jobs a thread takes never
// changes a pixel, so any number gives the same frame).
//
// Jobs are claimed from one atomic word holding the run's generation, its
// job count and the next job, so a worker can only ever claim a job of the
// run it saw published. After its last job a worker spins until the run is
// done and a short while beyond, for the next run, before it sleeps: a
// flush's runs follow each other closely, and waking a sleeping thread costs
// about a tenth of a millisecond, as much as a small frame's whole set-up.
// The caller likewise spins for the last jobs of its run to finish. Spinners
// give their processor up now and then, for the threads they wait for.
class BandPool {
 public:
  explicit BandPool(int threads) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
  }
  ~BandPool() {
    stopping_.store(true);
    wake_.fetch_add(1);
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs job(band) for every band in 0..bands-1, on the caller and at most
  // threads - 1 of the workers (all of them by default).
  template <typename Job>
  void run(int bands, const Job& job, int threads = 1 << 30) {
    const int helpers = std::min(threads - 1, static_cast<int>(workers_.size()));
    if (helpers <= 0 || bands <= 1 || bands > kMaxJobs) {
      for (int b = 0; b < bands; ++b) job(b);
      return;
    }
    const std::function<void(int)> fn = job;
    job_ = &fn;
    pending_.store(bands, std::memory_order_relaxed);
    helpers_.store(helpers, std::memory_order_relaxed);
    generation_ = (generation_ + 1) & kGenerationMask;
    const uint64_t word =
        (generation_ << kGenerationShift) | (static_cast<uint64_t>(bands) << kJobBits);
    // Sequentially consistent with a sleeping worker's count and checks:
    // either the worker sees the new word, or it is counted here and sees
    // wake_ change (no mutex: a worker the machine stops while holding one
    // would stop the caller too, for milliseconds on a busy machine).
    claim_.store(word);
    if (sleepers_.load() > 0) {
      // One worker woken here, and that one wakes the rest: a wake costs
      // the waker tens of microseconds on a virtual machine.
      wake_.fetch_add(1);
      wake_.notify_one();
    }
    work(word >> kGenerationShift);
    for (int spins = 0; pending_.load(std::memory_order_acquire) != 0;) pause(spins);
    job_ = nullptr;
  }

 private:
  static constexpr int kJobBits = 20;
  static constexpr int kMaxJobs = (1 << kJobBits) - 1;
  static constexpr int kGenerationShift = 2 * kJobBits;
  static constexpr uint64_t kGenerationMask = (uint64_t{1} << (64 - kGenerationShift)) - 1;
  static constexpr uint64_t kJobMask = (uint64_t{1} << kJobBits) - 1;
  // How long a worker spins for the next run before it sleeps.
  static constexpr std::chrono::microseconds kSpin{200};

  // One step of a spin. Every so often the thread gives its processor up
  // to any other that is ready: on a machine running more threads than it
  // has processors, the thread a spinner waits for may be that one.
  static void pause(int& spins) {
    if ((++spins & 63) == 0) {
      std::this_thread::yield();
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  }

  // Claims and runs jobs of run `generation` until it has none left.
  void work(uint64_t generation) {
    uint64_t word = claim_.load(std::memory_order_acquire);
    for (;;) {
      if ((word >> kGenerationShift) != generation) return;
      const uint64_t next = word & kJobMask;
      const uint64_t jobs = (word >> kJobBits) & kJobMask;
      if (next >= jobs) return;
      if (!claim_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
        continue;
      }
      // The run cannot end, nor another begin, before this job is done.
      (*job_)(static_cast<int>(next));
      pending_.fetch_sub(1, std::memory_order_acq_rel);
      word = claim_.load(std::memory_order_acquire);
    }
  }

  // Worker `index` (1 ..) takes part in the runs that ask for more than
  // `index` threads.
  void workerLoop(int index) {
    uint64_t seen = 0;
    for (;;) {
      uint64_t generation = claim_.load(std::memory_order_acquire) >> kGenerationShift;
      if (generation == seen) {
        // Through the end of the run (its last jobs still running) and a
        // while beyond: the next run comes soon after the end of this one.
        int spins = 0;
        while (generation == seen && pending_.load(std::memory_order_acquire) != 0) {
          if (stopping_.load(std::memory_order_relaxed)) return;
          pause(spins);
          generation = claim_.load(std::memory_order_acquire) >> kGenerationShift;
        }
        const auto until = std::chrono::steady_clock::now() + kSpin;
        while (generation == seen) {
          if (stopping_.load(std::memory_order_relaxed)) return;
          if ((spins & 63) == 63 && std::chrono::steady_clock::now() > until) break;
          pause(spins);
          generation = claim_.load(std::memory_order_acquire) >> kGenerationShift;
        }
      }
      if (generation == seen) {
        sleepers_.fetch_add(1);
        const uint32_t w = wake_.load();
        generation = claim_.load() >> kGenerationShift;
        if (generation == seen && !stopping_.load()) wake_.wait(w);
        if (sleepers_.fetch_sub(1) > 1) wake_.notify_all();
        continue;  // looks again (the wait may also end for no reason)
      }
      seen = generation;
      if (index <= helpers_.load(std::memory_order_relaxed)) work(generation);
    }
  }

  std::vector<std::thread> workers_;
  std::atomic<uint32_t> wake_{0};  // changed, and waited on, to wake sleepers
  // generation << 40 | jobs << 20 | next job.
  std::atomic<uint64_t> claim_{0};
  std::atomic<int> pending_{0};
  std::atomic<int> helpers_{0};  // the workers the current run asks for
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stopping_{false};
  const std::function<void(int)>* job_ = nullptr;
  uint64_t generation_ = 0;  // the caller's
};

}  // namespace gfx
