// The library's worker pool: every part of a job runs once, on its own
// thread, and a pool resized between jobs runs only the jobs given after;
// jobs and parts that wait for each other go on whether the waiter was
// still awake or had gone to sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "libqel6/util/worker_pool.h"

namespace {

struct part_counts {
  std::vector<std::atomic<int>> runs;
  explicit part_counts(int parts) : runs(parts) {}
};

void count_part(void *job, int part) { static_cast<part_counts *>(job)->runs[part].fetch_add(1); }

TEST(WorkerPool, ResizedPoolRunsNoFinishedJobAgain) {
  qel::worker_pool pool;
  for (int threads : {3, 8, 2, 16, 1, 5}) {
    SCOPED_TRACE("resized to " + std::to_string(threads) + " threads");
    part_counts before(qel::worker_pool_threads(pool));
    qel::worker_pool_run(&pool, qel::worker_pool_threads(pool), count_part, &before);
    ASSERT_TRUE(qel::worker_pool_resize(&pool, threads));
    ASSERT_EQ(qel::worker_pool_threads(pool), threads);
    // New workers that took the last job for a new one would run it now.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    part_counts after(threads);
    qel::worker_pool_run(&pool, threads, count_part, &after);
    for (size_t p = 0; p < before.runs.size(); ++p) EXPECT_EQ(before.runs[p].load(), 1) << "old part " << p;
    for (int p = 0; p < threads; ++p) EXPECT_EQ(after.runs[p].load(), 1) << "part " << p;
  }
}

// Each part but the first waits for the part before it to count, then
// counts itself; the first counts after `delay`. Every part also ends
// late, so the caller waits for the workers.
struct chained_job {
  qel::row_progress progress;
  std::chrono::microseconds delay{0};
  std::atomic<int> ended{0};
};

void chained_part(void *data, int part) {
  chained_job &job = *static_cast<chained_job *>(data);
  if (part == 0)
    std::this_thread::sleep_for(job.delay);
  else
    qel::row_progress_wait(job.progress, part - 1, 1);
  qel::row_progress_set(&job.progress, part, 1);
  std::this_thread::sleep_for(job.delay);
  job.ended.fetch_add(1);
}

TEST(WorkerPool, JobsAndPartsGoOnAfterShortAndLongWaits) {
  // No pause, waits the threads spend awake, and waits long enough that
  // the threads go to sleep, between jobs and within them.
  const int gaps_us[] = {0, 100, 5000};
  qel::worker_pool pool;
  ASSERT_TRUE(qel::worker_pool_resize(&pool, 4));
  for (int gap : gaps_us) {
    for (int delay : gaps_us) {
      SCOPED_TRACE("gap " + std::to_string(gap) + " us, delay " + std::to_string(delay) + " us");
      for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(std::chrono::microseconds(gap));
        chained_job job;
        job.delay = std::chrono::microseconds(delay);
        qel::row_progress_reset(&job.progress, 4);
        qel::worker_pool_run(&pool, 4, chained_part, &job);
        EXPECT_EQ(job.ended.load(), 4);
      }
    }
  }
}

}  // namespace
