#include "libqel6/util/worker_pool.h"

#include <system_error>

namespace qel {

namespace {

// `seen` is the job count when the worker starts: the jobs before it are
// over, and their records may be gone.
void worker_loop(worker_pool *pool, int index, uint64_t seen) {
  std::unique_lock<std::mutex> lock(pool->mutex);
  for (;;) {
    // The next job (the next frame of a stream, say) usually comes within
    // a fraction of a millisecond.
    const auto arrived = [&] { return pool->stopping || pool->generation != seen; };
    if (!arrived()) {
      lock.unlock();
      wait_awake(arrived, std::chrono::microseconds(500));
      lock.lock();
      pool->wake.wait(lock, arrived);
    }
    if (pool->stopping) return;
    seen = pool->generation;
    if (index >= pool->parts) continue;
    const worker_part_fn fn = pool->fn;
    void *job = pool->job;
    lock.unlock();
    fn(job, index);
    lock.lock();
    if (--pool->parts_left == 0) pool->finished.notify_one();
  }
}

void stop_workers(worker_pool *pool) {
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->stopping = true;
  }
  pool->wake.notify_all();
  for (std::thread &t : pool->threads) t.join();
  pool->threads.clear();
  pool->stopping = false;
}

}  // namespace

worker_pool::~worker_pool() { stop_workers(this); }

bool worker_pool_resize(worker_pool *pool, int threads) {
  const int workers = threads > 1 ? threads - 1 : 0;
  if (static_cast<int>(pool->threads.size()) == workers) return true;
  stop_workers(pool);
  for (int i = 0; i < workers; ++i) {
    // Worker i takes part i + 1; part 0 is the caller's. No job runs while
    // the pool is resized, so the count read here is the last job's.
    try {
      pool->threads.emplace_back(worker_loop, pool, i + 1, pool->generation.load());
    } catch (const std::system_error &) {
      return false;
    }
  }
  return true;
}

int worker_pool_threads(const worker_pool &pool) {
  return static_cast<int>(pool.threads.size()) + 1;
}

void worker_pool_run(worker_pool *pool, int parts, worker_part_fn fn, void *job) {
  if (parts > 1) {
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->fn = fn;
    pool->job = job;
    pool->parts = parts;
    pool->parts_left = parts - 1;
    pool->generation += 1;
  }
  if (parts > 1) pool->wake.notify_all();
  fn(job, 0);
  if (parts > 1) {
    const auto ended = [&] { return pool->parts_left == 0; };
    wait_awake(ended, part_wait_awake);
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->finished.wait(lock, ended);
  }
}

void row_progress_reset(row_progress *p, int rows) {
  if (rows > p->rows || !p->rows_done) {
    p->rows_done = std::make_unique<row_progress::row[]>(static_cast<size_t>(rows));
    p->rows = rows;
  }
  for (int r = 0; r < p->rows; ++r) {
    p->rows_done[r].done.store(0, std::memory_order_relaxed);
    p->rows_done[r].sleepers.store(0, std::memory_order_relaxed);
  }
}

// The progress store and the sleeper count are ordered against each other
// (sequentially consistent on both sides): a part that found no sleeper
// has stored before any later sleeper looks at the progress again.
void row_progress_set(row_progress *p, int row, int units) {
  row_progress::row &r = p->rows_done[row];
  r.done.store(units, std::memory_order_seq_cst);
  if (r.sleepers.load(std::memory_order_seq_cst) > 0) r.done.notify_all();
}

int row_progress_wait(const row_progress &p, int row, int units) {
  row_progress::row &r = p.rows_done[row];
  int now = 0;
  if (wait_awake([&] { return (now = r.done.load(std::memory_order_acquire)) >= units; },
                 part_wait_awake))
    return now;
  r.sleepers.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    now = r.done.load(std::memory_order_seq_cst);
    if (now >= units) break;
    r.done.wait(now, std::memory_order_seq_cst);
  }
  r.sleepers.fetch_sub(1, std::memory_order_seq_cst);
  return now;
}

}  // namespace qel
