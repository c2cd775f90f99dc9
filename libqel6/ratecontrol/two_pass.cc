#include "libqel6/ratecontrol/two_pass.h"

#include <algorithm>
#include <cmath>

namespace qel::rc {

namespace {

// A frame never gets less than this share of the average, whatever the
// bounds: headers and the vectors of a still picture cost something.
constexpr double kFloorShare = 0.05;
// Key frames are bounded by this many average frames. The frames after a
// key frame inherit its quality for as long as they predict from it, which
// the first pass sees as inter frames that cost a small part of an intra
// picture; on slow pans and still scenes a key frame planned at what coding
// it alone costs over them (often 15-20 frames' worth) measures clearly
// better than one bounded at 8.
constexpr double kMaxKeyShare = 24.0;
// How far the plan of the remaining frames may be scaled to pay back what
// the frames so far strayed from theirs.
constexpr double kMinCorrection = 0.6, kMaxCorrection = 1.6;
// Frames on each side whose estimates a frame's weight is the mean of.
constexpr size_t kSmoothRadius = 6;

}  // namespace

void make_two_pass_plan(const std::vector<first_pass_frame> &frames, const two_pass_settings &s,
                        two_pass_plan *plan) {
  *plan = two_pass_plan{};
  const size_t n = frames.size();
  if (n == 0) return;
  plan->budget = s.bitrate_bps * n / s.frame_rate;
  plan->key.assign(n, 0);
  // Key frames where the one-pass rules would put them.
  unsigned int since_key = 0;
  for (size_t i = 0; i < n; ++i) {
    bool key = i == 0;
    if (!key && s.key_frames_auto) {
      if (s.key_frame_max_interval > 0 && since_key >= s.key_frame_max_interval) key = true;
      if (frames[i].scene_cut > 0 && since_key >= s.key_frame_min_interval) key = true;
    }
    plan->key[i] = key;
    since_key = key ? 1 : since_key + 1;
  }
  // The mean quality per frame is best when a bit buys the same quality
  // gain wherever it goes. Easy frames turn bits into quality far better
  // than hard ones (noise and fast detail take many bits per decibel), so
  // the shares lean towards the easy frames: each frame's share goes as a
  // negative power of its estimated bits. The bias moves the lean back
  // towards the complex frames as it rises. Leaning harder still gives the
  // easy frames more than they can use, and the clip ends short of its
  // budget.
  const double power = std::clamp(-0.3 + (static_cast<double>(s.bias_percent) - 50.0) / 500.0,
                                  -0.4, -0.2);
  std::vector<double> raw(n), weight(n);
  for (size_t i = 0; i < n; ++i) {
    const double bits = plan->key[i] ? frames[i].intra_bits : frames[i].coded_bits;
    raw[i] = std::pow(std::max(bits, 1.0), power);
  }
  // Inter frames take the mean weight of their neighbours within the same
  // stretch between key frames: the estimates are rough frame by frame,
  // and a quantizer that wanders from frame to frame costs more than it
  // saves.
  for (size_t i = 0; i < n; ++i) {
    if (plan->key[i]) continue;
    double sum = 0;
    int count = 0;
    for (size_t j = i;; --j) {
      if (plan->key[j] || i - j > kSmoothRadius) break;
      sum += raw[j];
      ++count;
      if (j == 0) break;
    }
    for (size_t j = i + 1; j < n && j - i <= kSmoothRadius && !plan->key[j]; ++j) {
      sum += raw[j];
      ++count;
    }
    weight[i] = sum / count;
  }
  // A key frame is worth as many of its stretch's inter frames as coding
  // it alone costs more than they do, within the key-frame bound and never
  // more than the rest of its stretch together: what it costs beyond them
  // buys the quality the stretch starts from.
  for (size_t i = 0; i < n; ++i) {
    if (!plan->key[i]) continue;
    double weights = 0, bits = 0;
    size_t count = 0;
    for (size_t j = i + 1; j < n && !plan->key[j]; ++j, ++count) {
      weights += weight[j];
      bits += frames[j].coded_bits;
    }
    if (count == 0) {
      weight[i] = raw[i];
      continue;
    }
    const double ratio = frames[i].intra_bits / std::max(bits / count, 1.0);
    weight[i] = weights / count * std::clamp(ratio, 1.0, std::min(kMaxKeyShare, static_cast<double>(count)));
  }
  // Share the budget by weight, then hold the bounds: frames pushed to a
  // bound keep it, the others share what is left, until nothing moves.
  const double average = plan->budget / n;
  const double low = average * std::max(kFloorShare, s.min_section_percent / 100.0);
  const double high = average * std::max(s.max_section_percent / 100.0, 1.0);
  plan->planned.assign(n, 0);
  std::vector<uint8_t> fixed(n, 0);
  for (int round = 0; round < 8; ++round) {
    double free_budget = plan->budget, free_weight = 0;
    for (size_t i = 0; i < n; ++i) {
      if (fixed[i]) free_budget -= plan->planned[i];
      else free_weight += weight[i];
    }
    if (free_weight <= 0 || free_budget <= 0) break;
    bool moved = false;
    for (size_t i = 0; i < n; ++i) {
      if (fixed[i]) continue;
      double t = free_budget * weight[i] / free_weight;
      const double lo = low, hi = plan->key[i] ? average * kMaxKeyShare : high;
      if (t < lo || t > hi) {
        t = std::clamp(t, lo, hi);
        fixed[i] = 1;
        moved = true;
      }
      plan->planned[i] = t;
    }
    if (!moved) break;
  }
  plan->planned_total = 0;
  for (double t : plan->planned) plan->planned_total += t;
}

int64_t two_pass_target(const two_pass_plan &plan, size_t index) {
  const size_t n = plan.planned.size();
  if (n == 0) return 1;
  if (index >= n) return std::max<int64_t>(1, std::llround(plan.budget / n));
  const double budget_left = plan.budget - plan.bits_spent;
  const double planned_left = plan.planned_total - plan.planned_done;
  double scale = planned_left > 0 ? budget_left / planned_left : 1.0;
  scale = std::clamp(scale, kMinCorrection, kMaxCorrection);
  return std::max<int64_t>(1, std::llround(plan.planned[index] * scale));
}

void two_pass_frame_done(two_pass_plan *plan, size_t index, int64_t bits) {
  plan->bits_spent += static_cast<double>(bits);
  if (index < plan->planned.size()) plan->planned_done += plan->planned[index];
  plan->frames_done += 1;
}

}  // namespace qel::rc
