// The VP8 bitstream writer: turns a frame header, the per-macroblock
// records and the quantised coefficients into one compressed frame. It
// decides nothing; whatever the records say is written, and every syntax
// element the format has can be expressed. It refuses (with a reason)
// records that the format cannot carry or that a decoder would read back
// differently, such as a NEARESTMV vector that is not the predicted one.
#ifndef QEL_VP8_ENCODER_BITSTREAM_WRITER_H
#define QEL_VP8_ENCODER_BITSTREAM_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "libqel6/vp8/common/entropy_context.h"
#include "libqel6/vp8/common/frame_header.h"
#include "libqel6/vp8/common/macroblock_info.h"
#include "libqel6/vp8/common/reconstruction.h"

namespace qel::vp8 {

// Block numbering within a macroblock's residual: 16 luma blocks in raster
// order, 4 U, 4 V, then the second-order block (y2_block, shared with the
// reconstruction).
inline constexpr int first_u_block = 16;
inline constexpr int first_v_block = 20;
inline constexpr int blocks_per_mb = 25;

// The largest coefficient magnitude a token can carry (dct_cat6).
inline constexpr int max_coeff_magnitude = 67 + 2047;

// Quantised coefficients of one macroblock, in raster order within each
// block (row * 4 + column), before dequantisation.
struct macroblock_coeffs {
  int16_t coeffs[blocks_per_mb][16] = {};
  // A block normally ends with an end-of-block token after its last
  // non-zero coefficient. With this set, it is coded instead with zero
  // tokens up to its last position (legal but wasteful; it changes how the
  // neighbouring blocks' token contexts see this block).
  bool zeros_to_end[blocks_per_mb] = {};
};

// Everything one frame needs. mbs and coeffs hold mb_rows * mb_cols
// records in raster order.
struct frame_to_write {
  const frame_header *header = nullptr;
  const macroblock_info *mbs = nullptr;
  const macroblock_coeffs *coeffs = nullptr;
};

// Writes one compressed frame into *out (replacing its contents).
// *entropy holds the probabilities in force before the frame (a key frame
// starts from the defaults instead) and, on success, those in force after
// it: the frame's updated ones, or the earlier ones when the frame does not
// refresh them. header.first_partition_size is ignored; the writer measures
// it. On failure *error says what is wrong, and *entropy and *out are
// unchanged.
bool write_frame(const frame_to_write &frame, entropy_context *entropy, std::vector<uint8_t> *out,
                 std::string *error);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_BITSTREAM_WRITER_H
