// The library's worker pool: every part of a job runs once, on its own
// thread, and a pool resized between jobs runs only the jobs given after.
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

}  // namespace
