// Choosing the frame's loop filter level: a first guess from the quantizer
// (coarser quantisation leaves stronger block edges), refined, when time
// allows, by filtering the reconstruction at nearby levels and keeping the
// one closest to the source.
#ifndef QEL_VP8_ENCODER_LOOP_FILTER_LEVEL_H
#define QEL_VP8_ENCODER_LOOP_FILTER_LEVEL_H

#include <cstdint>
#include <vector>

#include "libqel6/vp8/common/frame_buffer.h"
#include "libqel6/vp8/common/frame_header.h"
#include "libqel6/vp8/common/loop_filter.h"
#include "libqel6/vp8/common/macroblock_info.h"

namespace qel::vp8 {

int guess_filter_level(int qindex, bool key_frame);

// The sum of squared differences of the visible picture's samples (all
// three planes).
uint64_t frame_sse(const frame_buffer &a, const frame_buffer &b);

// The filter parameters of every macroblock for the header's level.
void compute_filter_params(const frame_header &header, const macroblock_info *mbs,
                           const uint8_t *has_coeffs, int count, std::vector<mb_filter_params> *out);

// Searches levels from the guess in shrinking steps (at most `trials`
// filterings) on copies of `unfiltered` into `scratch`, comparing with
// `source`; returns the level with the least error. header.filter_level is
// left as it came.
int search_filter_level(frame_header *header, const macroblock_info *mbs, const uint8_t *has_coeffs,
                        const frame_buffer &unfiltered, const frame_buffer &source,
                        frame_buffer *scratch, int guess, int trials);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_LOOP_FILTER_LEVEL_H
