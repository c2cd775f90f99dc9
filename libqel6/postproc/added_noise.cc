// Added noise: a reproducible grain, a hash of seed, frame and position.
#include "libqel6/postproc/post_filters.h"
#include "libqel6/postproc/sample_math.h"

namespace qel::postproc {

namespace {

// A 32-bit integer hash whose output bits all depend on every input bit.
uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

uint32_t row_key(uint32_t seed, uint32_t frame_index, int y) {
  return mix(mix(seed ^ mix(frame_index + 0x9e3779b9u)) + static_cast<uint32_t>(y));
}

// Two independent uniform numbers 0..level from the halves of the hash;
// their difference lies in -level..level and favours small values.
int noise_from_hash(uint32_t h, int level) {
  const uint32_t span = static_cast<uint32_t>(level) + 1;
  const int a = static_cast<int>(((h & 0xffffu) * span) >> 16);
  const int b = static_cast<int>(((h >> 16) * span) >> 16);
  return a - b;
}

uint32_t sample_hash(uint32_t key, int x) {
  return mix(key ^ (static_cast<uint32_t>(x) * 0x85ebca6bu));
}

}  // namespace

int noise_at(int level, uint32_t seed, uint32_t frame_index, int x, int y) {
  return noise_from_hash(sample_hash(row_key(seed, frame_index, y), x), level);
}

void add_noise(const plane_view &plane, int level, uint32_t seed, uint32_t frame_index) {
  if (level <= 0) return;
  for (int y = 0; y < plane.height; ++y) {
    const uint32_t key = row_key(seed, frame_index, y);
    uint8_t *row = plane.row(y);
    for (int x = 0; x < plane.width; ++x)
      row[x] = clamp_sample(row[x] + noise_from_hash(sample_hash(key, x), level));
  }
}

}  // namespace qel::postproc
