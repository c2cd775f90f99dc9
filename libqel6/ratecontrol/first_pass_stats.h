// The first pass's statistics: one record per frame, then one summary
// record, each of a fixed size, little-endian, with a signature and a
// version so that a last pass can tell its own statistics from anything
// else. The figures describe the picture, not the codec, so both encoders
// can share the format.
#ifndef QEL_RATECONTROL_FIRST_PASS_STATS_H
#define QEL_RATECONTROL_FIRST_PASS_STATS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libqel6/ratecontrol/picture_analysis.h"

namespace qel::rc {

inline constexpr uint32_t first_pass_signature = 0x53504651;  // "QFPS"
inline constexpr uint16_t first_pass_version = 1;
inline constexpr size_t first_pass_record_size = 96;

struct first_pass_frame {
  uint32_t frame_index = 0;
  int64_t pts = 0;
  double intra_error = 0;        // mean squared error per sample of intra prediction
  double inter_error = 0;        // ... of the best match in the previous picture
  double zero_motion_error = 0;  // ... of the co-located block
  double motion_fraction = 0;    // share of blocks that moved
  double intra_fraction = 0;     // share of blocks better predicted from the picture itself
  double mean_motion = 0;        // mean vector length of the moving blocks, in samples
  double intra_bits = 0;         // estimated bits of the picture coded alone, at a fixed quantizer
  double coded_bits = 0;         // estimated bits coded against the previous picture
  double scene_cut = 0;          // 1 when the picture starts a new scene
};

// The record of picture `index` (from 0) from its analysis.
first_pass_frame first_pass_frame_of(const frame_analysis &a, uint32_t index, int64_t pts,
                                     bool scene_cut);

// One frame's record.
void write_first_pass_frame(const first_pass_frame &frame, uint8_t out[first_pass_record_size]);
// The summary that ends the statistics: how many frame records precede it.
void write_first_pass_summary(uint32_t frame_count, uint8_t out[first_pass_record_size]);

// Reads a whole statistics buffer. False, with *detail saying what is wrong,
// for anything but a complete, well-formed set: a size that is not a
// multiple of the record, a record without the signature or of another
// version, frame records out of order, figures that are not finite and
// non-negative, a missing summary or one that counts differently.
bool read_first_pass_stats(const void *data, size_t size, std::vector<first_pass_frame> *frames,
                           std::string *detail);

}  // namespace qel::rc

#endif  // QEL_RATECONTROL_FIRST_PASS_STATS_H
