// Temporal denoising of the pictures before they are coded: each sample
// moves toward the denoised picture before it where the two differ by no
// more than noise does, so grain that changes from frame to frame is not
// spent bits on. A 16x16 block (with its chroma) whose mean difference is
// larger than noise could make is taken as it is: something moved there,
// and averaging would smear it.
//
// Strength 1 to 6 (the noise sensitivity) widens what counts as noise and
// weighs the previous picture more; 0 turns denoising off.
#ifndef QEL_VP8_ENCODER_DENOISER_H
#define QEL_VP8_ENCODER_DENOISER_H

#include "libqel6/vp8/common/frame_buffer.h"

namespace qel::vp8 {

struct denoiser {
  int strength = 0;
  frame_buffer previous;  // the last denoised picture
  bool have_previous = false;
};

// Sets the strength; false (and no denoising) when memory for the
// previous picture runs out.
bool denoiser_configure(denoiser *d, int strength, int width, int height);

// Denoises `picture` (padded to whole macroblocks) in place and keeps the
// result for the next one. Does nothing at strength 0.
void denoise_picture(denoiser *d, frame_buffer *picture);

// Forgets the previous picture (after a picture that is not part of the
// sequence, so the next one is taken as it is).
void denoiser_reset(denoiser *d);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_DENOISER_H
