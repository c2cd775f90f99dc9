// Frames per second of frame_likeness's per-frame work (SSIM and error sum
// of Y, U and V) on 1920x1080 4:2:0, 8-bit and 10-bit, on one core, for the
// reference and each vector version the CPU runs.
//
//   bench_quality [frames]      (default 300)
//
// The frames come from a pool of distinct synthetic pairs, larger than the
// caches, so the figures include the memory traffic of real runs; only the
// measuring is timed. Every version's figures must be the same, which is
// checked and reported.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "quality/ssim_psnr.h"
#include "quality/ssim_psnr_kernels.h"

namespace {

const int kWidth = 1920, kHeight = 1080;
const int kPoolSize = 8;

uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// One plane of a frame and its "decoded" counterpart: smooth gradients
// with fine texture, and the same with small coding-like errors.
template <typename sample>
void make_plane_pair(int width, int height, int depth, uint32_t seed, std::vector<sample> *a,
                     std::vector<sample> *b) {
  const int max_value = (1 << depth) - 1;
  a->resize(static_cast<size_t>(width) * height);
  b->resize(a->size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t h = mix(seed ^ mix(static_cast<uint32_t>(y) * 65537u + x));
      const int base = ((x * 3 + y * 2 + static_cast<int>(seed % 97) * 5) % 512) << (depth - 8);
      const int texture = static_cast<int>(h & 31) - 16;
      const int value = std::min(max_value, std::max(0, base / 2 + texture * (1 << (depth - 8))));
      const int error = static_cast<int>((h >> 8) % 9) - 4;
      const size_t i = static_cast<size_t>(y) * width + x;
      (*a)[i] = static_cast<sample>(value);
      (*b)[i] = static_cast<sample>(std::min(max_value, std::max(0, value + error)));
    }
  }
}

template <typename sample>
struct frame_pair {
  std::vector<sample> a[3], b[3];
};

template <typename sample>
std::vector<frame_pair<sample>> make_pool(int depth) {
  std::vector<frame_pair<sample>> pool(kPoolSize);
  for (int f = 0; f < kPoolSize; ++f) {
    for (int p = 0; p < 3; ++p) {
      const int w = p == 0 ? kWidth : (kWidth + 1) / 2;
      const int h = p == 0 ? kHeight : (kHeight + 1) / 2;
      make_plane_pair(w, h, depth, static_cast<uint32_t>(f * 3 + p + 1), &pool[f].a[p],
                      &pool[f].b[p]);
    }
  }
  return pool;
}

struct run_result {
  double frames_per_second;
  double checksum;  // sum of every figure, to compare the versions
};

template <typename sample>
run_result measure(const ssim_psnr_kernels *version, const std::vector<frame_pair<sample>> &pool,
                   int depth, int frames) {
  const ssim_constants k = depth == 8 ? ssim_constants_8bit() : ssim_constants_for_depth(depth);
  double checksum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) {
    const frame_pair<sample> &pair = pool[f % kPoolSize];
    for (int p = 0; p < 3; ++p) {
      const int w = p == 0 ? kWidth : (kWidth + 1) / 2;
      const int h = p == 0 ? kHeight : (kHeight + 1) / 2;
      const sample *a = pair.a[p].data(), *b = pair.b[p].data();
      if constexpr (sizeof(sample) == 1) {
        checksum += version->ssim_8(a, w, b, w, w, h, k.c1, k.c2);
        checksum += static_cast<double>(version->sse_8(a, w, b, w, w, h));
      } else {
        checksum += version->ssim_16(a, w, b, w, w, h, k.c1, k.c2);
        checksum += static_cast<double>(version->sse_16(a, w, b, w, w, h));
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {frames / seconds, checksum};
}

template <typename sample>
bool bench_depth(int depth, int frames) {
  const std::vector<frame_pair<sample>> pool = make_pool<sample>(depth);
  std::vector<const ssim_psnr_kernels *> versions = {reference_ssim_psnr_kernels()};
  if (cpu_has_sse2()) versions.push_back(sse2_ssim_psnr_kernels());
  if (cpu_has_avx2()) versions.push_back(avx2_ssim_psnr_kernels());
  bool same = true;
  double reference_checksum = 0;
  for (size_t i = 0; i < versions.size(); ++i) {
    const run_result r = measure(versions[i], pool, depth, frames);
    if (i == 0) reference_checksum = r.checksum;
    const bool matches = memcmp(&r.checksum, &reference_checksum, sizeof r.checksum) == 0;
    same = same && matches;
    printf("%2d-bit %dx%d  %-9s %8.1f frames/s  %7.3f ms/frame%s\n", depth, kWidth, kHeight,
           versions[i]->name, r.frames_per_second, 1000.0 / r.frames_per_second,
           matches ? "" : "  RESULTS DIFFER FROM THE REFERENCE");
    fflush(stdout);
  }
  return same;
}

}  // namespace

int main(int argc, char **argv) {
  const int frames = argc > 1 ? atoi(argv[1]) : 300;
  if (frames <= 0) {
    fprintf(stderr, "Usage: %s [frames]\n", argv[0]);
    return 1;
  }
  printf("SSIM and error sums of Y, U and V, %d frames, one core; in use: %s\n", frames,
         active_ssim_psnr_kernels()->name);
  const bool same_8 = bench_depth<uint8_t>(8, frames);
  const bool same_10 = bench_depth<uint16_t>(10, frames);
  return same_8 && same_10 ? 0 : 1;
}
