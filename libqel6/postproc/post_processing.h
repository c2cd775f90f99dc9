// Post-processing of decoded pictures, shared by the VP8 and VP9 decoders.
//
// A decoder that offers post-processing keeps one post_processor per
// context. The control that configures post-processing goes to set_config;
// for every picture it releases while some flag is set, the decoder calls
// process and releases the descriptor it gets back instead of its own
// picture. The input is never written: it is the decoder's reference
// picture, and post-processing must change only what the caller sees.
// With flags 0 the decoder releases its own picture and does not call
// process at all.
//
// Settings
//   flags             QEL_PP_DEBLOCK | QEL_PP_DERING | QEL_PP_ADD_NOISE |
//                     QEL_PP_TEMPORAL; any other bit is refused.
//   deblocking_level  0..16, the strength of deblocking, de-ringing and
//                     temporal smoothing. 0 leaves those three idle; 4 is a
//                     mild everyday setting, 16 the strongest.
//   noise_level       0..16, the largest amount added to or taken from a
//                     luma sample by the added noise; 0 adds none.
//
// The stages run in this order on a copy of the input:
//
// Deblocking. Every edge of the block grid (8 samples, or 4 when the
// decoder says its blocks are that small) is looked at line by line across
// the edge. A step between the two samples next to the edge no larger than
// the step limit is taken for a coding artefact; a larger step is a real
// edge and is left alone. When both sides are flat (no two neighbours
// among the four samples each side, three on a 4-sample grid, differ by
// more than a quarter of the limit), the step is spread as a straight ramp
// over three samples each side (two on a 4-sample grid): the filter reaches
// into the flat area, where blocking shows most, and adds only a smooth
// correction, so faint texture survives. Otherwise, when the samples next
// to the edge are not steeper than half the limit, only the two edge
// samples move, each by a quarter of the step. An edge too close to the
// right or bottom border for the ramp gets only the latter. The step
// limit is (level * (q + 8) + 16) / 32 for a macroblock quantizer index q
// (the mean of the two macroblocks an edge separates); without quantizers,
// q counts as 56, which makes the limit twice the level. Vertical edges are
// filtered first, then horizontal ones; U and V use the same grid in their
// own samples.
//
// De-ringing. Ringing is a ripple of small amplitude beside a strong edge
// inside one block. An 8x8 block whose range (largest minus smallest
// sample) reaches 4 * T + 32 holds such an edge; each of its samples is
// replaced by half itself plus one sixteenth of each of its eight
// neighbours, where a neighbour differing from the sample by more than T
// counts as the sample itself. Ripples (within T) are smoothed, the edge
// (across it, more than T) is not, and blocks without a strong edge are not
// touched. Neighbours are taken across block edges; at the picture border
// the border samples repeat. T is half the deblocking step limit.
//
// Temporal smoothing. The previous post-processed picture (before noise)
// is kept. A 16x16 block (with its 8x8 chroma blocks) is static when the
// decoder flags it unchanged, or when its mean absolute difference to the
// kept picture is at most P / 2, with P = level / 2 + 2 (0 at level 0). In
// a static block each sample within P of the kept one moves half-way
// towards it (rounding towards the new value, so a still picture converges
// to the decoded one instead of drifting); a sample further away (a small
// moving detail) keeps its new value, so motion leaves no ghost even when
// the flag is wrong. Blocks that are not static are left alone. The kept
// picture is dropped when the picture size changes, when temporal smoothing
// is switched off, and on reset().
//
// Added noise. Each luma sample gets a value in -noise_level..noise_level
// (the difference of two uniform numbers, so small values are the most
// common), the result clamped to 0..255. The value is a hash of the seed,
// the picture's frame_index and the sample position: the same picture with
// the same seed and index always gets the same noise, whatever the pitch,
// and successive pictures get different noise. Chroma is left alone, as
// coloured speckles look worse than grain. Noise is added last and never
// enters the kept picture.
#ifndef QEL_POSTPROC_POST_PROCESSING_H
#define QEL_POSTPROC_POST_PROCESSING_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/qel_codec.h"

namespace qel::postproc {

inline constexpr int known_flags =
    QEL_PP_DEBLOCK | QEL_PP_DERING | QEL_PP_ADD_NOISE | QEL_PP_TEMPORAL;
inline constexpr int max_deblocking_level = 16;
inline constexpr int max_noise_level = 16;
inline constexpr int max_quantizer_index = 127;
// Largest width or height process accepts.
inline constexpr int max_picture_size = 65536;
inline constexpr uint32_t default_noise_seed = 0x5eed1234u;

// A decoded 8-bit 4:2:0 picture. Chroma planes are (width + 1) / 2 by
// (height + 1) / 2 samples.
struct source_picture {
  const uint8_t *y, *u, *v;  // first visible sample of each plane
  int pitch_y, pitch_uv;     // bytes from one row to the next; may be negative
  int width, height;         // luma size, 1..max_picture_size
  uint32_t frame_index;      // chooses the noise pattern of this picture
  int block_grid;            // transform grid to deblock: 4 or 8; 0 means 8
};

// Optional facts about each 16x16 block (macroblock) of the picture, in
// raster order. Either array may be null.
struct block_side_info {
  // Quantizer index 0..127 (larger is coarser); values above 127 count as
  // 127.
  const uint8_t *quantizer;
  // Non-zero where the block's decoded samples are those of the previous
  // picture given to process (predicted from it without motion and without
  // residual). A block coded without residual but with a motion vector has
  // moved and is not unchanged. A wrong flag cannot leave a ghost (see
  // temporal smoothing above), but it does blur real small changes.
  const uint8_t *unchanged;
  int cols, rows;  // at least (width + 15) / 16 and (height + 15) / 16
  int stride;      // entries from one row of blocks to the next, at least cols
};

struct post_processor {
  post_processor();
  ~post_processor();
  post_processor(const post_processor &) = delete;
  post_processor &operator=(const post_processor &) = delete;

  // Checks and takes new settings. On failure (QEL_CODEC_INVALID_PARAM
  // with *detail set) the previous settings stay. Switching temporal
  // smoothing off drops the kept picture.
  qel_codec_err_t set_config(int flags, int deblocking_level, int noise_level, std::string *detail);
  int flags() const { return flags_; }
  bool enabled() const { return flags_ != 0; }

  // The noise pattern's seed; default_noise_seed until set.
  void set_noise_seed(uint32_t seed) { noise_seed_ = seed; }

  // Forgets the previous picture, e.g. after a key frame the decoder could
  // not link to what came before, or when seeking.
  void reset();

  // Post-processes `in` (with `info`, which may be null) into buffers of
  // this object and fills *out with a descriptor of them (format I420,
  // nothing for qel_img_free to free). The pixels stay valid until the next
  // process call or until the object goes away.
  // Returns QEL_CODEC_INVALID_PARAM with *detail for a bad picture or side
  // information, QEL_CODEC_MEM_ERROR when the buffers cannot be allocated;
  // *out is cleared on failure.
  qel_codec_err_t process(const source_picture &in, const block_side_info *info, qel_image *out,
                          std::string *detail);

 private:
  struct buffers;

  int flags_ = 0;
  int deblocking_level_ = 0;
  int noise_level_ = 0;
  uint32_t noise_seed_ = default_noise_seed;
  std::unique_ptr<buffers> buffers_;
};

}  // namespace qel::postproc

#endif  // QEL_POSTPROC_POST_PROCESSING_H
