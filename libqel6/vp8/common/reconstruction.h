// Reconstruction of a macroblock: its prediction (intra or inter) plus its
// residual, written into the frame being decoded. The encoder reconstructs
// with the same code, so its references are the decoder's.
#ifndef QEL_VP8_COMMON_RECONSTRUCTION_H
#define QEL_VP8_COMMON_RECONSTRUCTION_H

#include <cstdint>

#include "libqel6/vp8/common/frame_buffer.h"
#include "libqel6/vp8/common/inter_predict.h"
#include "libqel6/vp8/common/macroblock_info.h"

namespace qel::vp8 {

// The dequantised coefficients of a macroblock's 25 blocks (16 luma in
// raster order, 4 U, 4 V, then Y2), each in raster order within its 4x4
// block, and for each block the scan position after its last coded token
// (0 for a block without tokens). For a macroblock with a Y2 block the
// luma blocks' DC entries are filled from it during reconstruction.
struct mb_residual {
  int16_t coeffs[25][16];
  uint8_t eob[25];
};
inline constexpr int y2_block = 24;

// What a macroblock is reconstructed from besides its own record.
struct recon_frame_context {
  frame_buffer *frame;                // the frame being reconstructed
  const frame_buffer *refs[4];        // by ref_frame; refs[intra_frame] unused
  inter_filter filter;
};

// Reconstructs macroblock (mb_row, mb_col). residual is null for a
// macroblock without coefficients; otherwise its Y2 block (if the mode has
// one) is inverted into the luma DC entries first, which changes *residual.
// Intra prediction expects the frame's borders prepared
// (prepare_intra_borders) and reads the unfiltered neighbours.
void reconstruct_mb(const recon_frame_context &context, const macroblock_info &mb, int mb_row,
                    int mb_col, mb_residual *residual);

}  // namespace qel::vp8

#endif  // QEL_VP8_COMMON_RECONSTRUCTION_H
