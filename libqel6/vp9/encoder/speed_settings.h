// How much work the VP9 encoder does for a frame, from the caller's
// deadline (best quality, good quality, real time) and speed setting
// (CPU_USED; its magnitude counts, higher is faster): how far the
// good-quality search goes (partition depth, intra modes, transform sizes,
// vector search and its fractions, the golden reference, early exits), or,
// in real time, the fast block decision that codes each block once, and how
// often a frame far off its bit target may be coded again.
#ifndef QEL_VP9_ENCODER_SPEED_SETTINGS_H
#define QEL_VP9_ENCODER_SPEED_SETTINGS_H

#include "libqel6/vp9/common/tables.h"

namespace qel::vp9 {

enum class encode_speed { best, good, realtime };

struct speed_settings {
  // Real time: blocks are decided from SADs and variances without trial
  // coding (fast_decision.h) and coded once at their largest transform.
  bool fast_decisions = false;
  // Whole-sample vectors reach this far from the search's start points.
  int search_range = 64;
  // The real-time search's first whole-sample step (halved down to 1).
  int first_step = 4;
  // The finest vector fraction searched, in eighth samples: 1 eighths
  // (where the frame allows them), 2 quarters, 4 halves, 8 whole samples.
  int finest_subpel = 1;
  // Candidate and searched vectors ranked by bilinear predictions instead
  // of the format's filters (the chosen one predicted with those).
  bool approximate_subpel = false;

  // The good-quality search.
  int smallest_partition = block_8x8;  // blocks are not split below this size
  // Horizontal and vertical halves are tried inside the frame too (where
  // the quarters did better than the whole block), not only where a block
  // reaches past the frame's bottom or right edge.
  bool rect_partitions = false;
  // Intra frames try 8x8 areas as 4x4, 8x4 and 4x8 blocks.
  bool sub8x8_intra = true;
  // An inter block whose whole prediction leaves nothing to code is not
  // tried split.
  bool keep_skipped_whole = true;
  // Intra modes tried (luma and chroma), of DC, V, H, TM, D45, D135, D117,
  // D153, D207, D63 in that order.
  int intra_modes = 10;
  int tx_sizes = 3;        // transform sizes tried, from the largest down
  // The golden reference tried beside the last (in real time its zero,
  // nearest and near vectors only).
  bool try_golden = true;
  // Intra and inter predictions of a block whose SADs come close are both
  // coded, to keep the cheaper by rate-distortion cost.
  bool intra_by_rd = false;
  // Inter blocks choose their interpolation filter (the frame's is
  // switchable where they differ); otherwise all use the regular one.
  bool choose_filters = true;
  // Quantised levels are lowered where their bits outweigh the error they
  // save.
  bool rd_quantization = true;

  // Real time.
  // Partitions: a block is split while the variance of its difference from
  // the last frame's prediction exceeds this many squared quantizer steps
  // per 64 samples (scaled by 1/16); higher keeps larger blocks.
  int split_variance = 16;
  // Smaller blocks pay more for their modes and vectors than they gain.
  int smallest_fast_partition = block_16x16;
  // Intra modes are tried where the best inter prediction's SAD per sample
  // exceeds this (in 1/16 of a quantizer step); 0 never.
  int intra_sad_per_sample = 24;
  // A block whose prediction error is below this share of a quantizer
  // step's square per sample (in 1/64) is coded as skipped without
  // transforming it.
  int skip_sse_share = 16;

  // The frame's symbols are counted before it is written, so that the
  // forward probability updates they pay for are sent; without, the frame
  // codes at the probabilities its context holds (which backward
  // adaptation still moves towards what earlier frames coded) and its
  // tokens are walked once instead of twice.
  bool forward_updates = true;

  // Loop-filter levels tried on each frame's reconstruction; 0 takes the
  // quantizer's guess.
  int filter_trials = 6;
  int retries = 1;  // codings of a frame beyond the first when far off target
};

// Speeds run 0..9 (above 9 acts as 9); good quality takes 0..5 and real
// time 5..9, each clamped into its range.
speed_settings plan_speed(encode_speed speed, int cpu_used);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_SPEED_SETTINGS_H
