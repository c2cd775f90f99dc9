// A quick look at each picture before it is coded: how well it predicts
// from itself (intra) and from the picture before it (a whole-sample motion
// search), how much of it moves, and what it would cost at a fixed
// quantizer step. The first of two passes sends these figures out;
// scene-cut detection and the two-pass allocation read them. The look
// is at the luma samples alone and knows nothing of either codec, so both
// encoders share it.
#ifndef QEL_RATECONTROL_PICTURE_ANALYSIS_H
#define QEL_RATECONTROL_PICTURE_ANALYSIS_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qel::rc {

// A luma plane padded to whole 16x16 blocks, with `border` samples on every
// side that repeat its outermost ones.
struct luma_plane {
  const uint8_t *origin = nullptr;  // sample (0, 0)
  int stride = 0;
  int width = 0;  // a multiple of 16
  int height = 0;
  int border = 0;  // at least 16; the search reaches up to 32 samples into it
};

struct frame_analysis {
  double intra_error = 0;      // mean squared error per sample of the best simple intra prediction
  double inter_error = 0;      // ... of the best whole-sample match in the previous picture
  double zero_motion_error = 0;  // ... of the co-located block of the previous picture
  double motion_fraction = 0;  // share of 16x16 blocks whose best match moved
  double intra_fraction = 0;   // share of blocks that predict better from themselves
  double mean_motion = 0;      // mean length of the moving vectors, in samples
  double intra_bits = 0;       // estimated bits of the picture coded alone, at analysis_step
  double coded_bits = 0;       // estimated bits coded against the previous picture (intra where better)
};

// The quantizer step the bit estimates are made at: a fine one, so that
// the estimates tell pictures apart by their detail.
inline constexpr double analysis_step = 20.0;

// Analyses `picture` against `previous` (the picture before it, same size;
// null for the first picture, which is analysed as intra only). quick (for
// real time; the figures come out a little less exact): a block whose match
// near the starting vectors already predicts it far better than intra
// prediction takes that match without the wide search, and a picture of 16
// or more block rows is measured on every other row (and of 16 or more
// block columns on every other block of those, a checkerboard).
void analyse_picture(const luma_plane &picture, const luma_plane *previous, bool quick,
                     frame_analysis *out);

// A padded copy of a luma plane of any size, for pictures kept without
// borders: the samples repeat the last column and row to whole blocks and
// then out over the border.
struct padded_luma {
  std::unique_ptr<uint8_t[]> samples;
  luma_plane plane;
};

// False when memory runs out.
bool copy_padded_luma(const uint8_t *samples, ptrdiff_t stride, int width, int height,
                      padded_luma *out);

}  // namespace qel::rc

#endif  // QEL_RATECONTROL_PICTURE_ANALYSIS_H
