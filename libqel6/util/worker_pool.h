// Threads inside the library: a fixed set of worker threads that run the
// parts of one job at a time, with the calling thread taking part 0, and a
// progress record through which the parts of a job wait for each other
// (a wavefront over the rows of a picture, for example).
//
// Every part of a job runs on its own thread at the same time, so a part may
// wait for another part's progress without deadlocking: a job has at most
// worker_pool_threads() parts.
#ifndef QEL_UTIL_WORKER_POOL_H
#define QEL_UTIL_WORKER_POOL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qel {

using worker_part_fn = void (*)(void *job, int part);

struct worker_pool {
  std::vector<std::thread> threads;  // the workers besides the calling thread
  std::mutex mutex;
  std::condition_variable wake;      // a job has arrived, or the pool stops
  std::condition_variable finished;  // the last worker part of a job has ended
  worker_part_fn fn = nullptr;
  void *job = nullptr;
  int parts = 0;
  // Written under the mutex; read without it too by threads that spin
  // before they sleep.
  std::atomic<int> parts_left{0};          // worker parts of the current job still running
  std::atomic<uint64_t> generation{0};     // counts jobs, so a worker runs each one once
  std::atomic<bool> stopping{false};

  worker_pool() = default;
  worker_pool(const worker_pool &) = delete;
  worker_pool &operator=(const worker_pool &) = delete;
  ~worker_pool();
};

// Makes the pool run jobs on `threads` threads in all (the calling thread
// and threads - 1 workers; 1 or less: the calling thread alone). Workers
// already running are kept or stopped as needed. False when a thread
// cannot be started; the pool then has the workers that did start.
bool worker_pool_resize(worker_pool *pool, int threads);

// The threads a job may have parts on.
int worker_pool_threads(const worker_pool &pool);

// Runs fn(job, p) for p = 0 .. parts - 1, each part on its own thread (part
// 0 on the calling thread), and returns when all have returned. parts must
// be 1 .. worker_pool_threads(). Not reentrant: one job at a time.
void worker_pool_run(worker_pool *pool, int parts, worker_part_fn fn, void *job);

// Waits until done() holds, for `limit` at most, without sleeping: true
// when it came to hold. A short spin first (what a part waits for is
// usually a few microseconds away), then the processor goes to other
// threads in turn, so that on a busy machine a thread this one waits for
// may run. Only after that does the caller sleep: being put to sleep and
// woken costs tens of microseconds on an idle machine and far more on a
// virtual one, whose idle processors the host hands to others, and every
// part that waits for the sleeper then waits as long.
template <typename Done>
bool wait_awake(Done done, std::chrono::microseconds limit) {
  for (int spin = 0; spin < 64; ++spin) {
    if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  for (int turn = 1;; ++turn) {
    if (done()) return true;
    std::this_thread::yield();
    if (turn % 16 == 0 && std::chrono::steady_clock::now() > until) return done();
  }
}

// How long a part of a job waits awake for another part before it sleeps:
// longer than most frames take, so that the parts of a job seldom sleep.
inline constexpr std::chrono::microseconds part_wait_awake{2000};

// Progress of the rows of a job: each row counts the units it has done; a
// part waits until another row has done enough. Each row's count has a
// cache line of its own: neighbouring rows are counted by different
// threads at the same time, and sharing a line would make every count
// stall the others.
struct row_progress {
  struct alignas(64) row {
    std::atomic<int> done{0};
    std::atomic<int> sleepers{0};  // parts asleep on this row
  };
  std::unique_ptr<row[]> rows_done;
  int rows = 0;
};

// Sets every row of `rows` to nothing done.
void row_progress_reset(row_progress *p, int rows);
// Row `row` has done `units` (the count only grows within a job).
void row_progress_set(row_progress *p, int row, int units);
// Returns once row `row` has done at least `units`, with what it had done
// then: a caller that keeps it need not look again until it needs more.
int row_progress_wait(const row_progress &p, int row, int units);

}  // namespace qel

#endif  // QEL_UTIL_WORKER_POOL_H
