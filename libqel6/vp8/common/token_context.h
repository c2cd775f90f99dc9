// The neighbour context of residual tokens: for each 4x4 block, whether the
// block of the same plane above it and the one left of it had coefficients.
// A decoder keeps one record per macroblock column for "above" and one for
// the current row's "left", cleared at the start of each frame (above) and
// of each row (left).
//
// A block counts as having coefficients when its first token is not the
// end of block. (A block coded as a run of zero tokens therefore counts as
// non-empty.)
//
// The Y2 entries follow the nearest macroblock above and left that has a Y2
// block: a macroblock without one leaves them unchanged.
#ifndef QEL_VP8_COMMON_TOKEN_CONTEXT_H
#define QEL_VP8_COMMON_TOKEN_CONTEXT_H

#include <cstdint>
#include <cstring>

#include "libqel6/vp8/common/tables.h"

namespace qel::vp8 {

struct token_context {
  uint8_t y[4];   // by luma sub-block column (above) or row (left)
  uint8_t u[2];
  uint8_t v[2];
  uint8_t y2;
};

inline void clear_token_context(token_context *c) { std::memset(c, 0, sizeof(*c)); }

// A macroblock that codes no tokens (mb_skip_coeff set) leaves its blocks
// empty: the Y, U and V entries become 0, and Y2 too when the macroblock's
// mode has a Y2 block.
inline void clear_token_context_for_skipped_mb(bool has_y2, token_context *above,
                                               token_context *left) {
  uint8_t above_y2 = above->y2, left_y2 = left->y2;
  clear_token_context(above);
  clear_token_context(left);
  if (!has_y2) {
    above->y2 = above_y2;
    left->y2 = left_y2;
  }
}

// The first coefficient position of a block type: luma blocks whose DC
// went to the Y2 block start at 1.
inline int first_coeff(int type) { return type == block_y_after_y2 ? 1 : 0; }

// The context of the token after a coefficient of this magnitude.
inline int next_token_context(int magnitude) { return magnitude == 0 ? 0 : magnitude == 1 ? 1 : 2; }

}  // namespace qel::vp8

#endif  // QEL_VP8_COMMON_TOKEN_CONTEXT_H
