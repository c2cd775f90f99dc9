// How vp8_dsp.cc assembles the VP8 table: each stage's file fills its own
// entries, the reference first, then the vector files overwrite the
// entries they have. Internal to the DSP directory.
#ifndef QEL_DSP_VP8_DSP_INIT_H
#define QEL_DSP_VP8_DSP_INIT_H

#include "libqel6/dsp/vp8_dsp.h"

namespace qel::dsp {

void vp8_idct_init_reference(Vp8Dsp &dsp);
void vp8_subpixel_init_reference(Vp8Dsp &dsp);
void vp8_loop_filter_init_reference(Vp8Dsp &dsp);
void vp8_intra_init_reference(Vp8Dsp &dsp);

void vp8_idct_init_sse2(Vp8Dsp &dsp);
void vp8_subpixel_init_sse2(Vp8Dsp &dsp);
void vp8_loop_filter_init_sse2(Vp8Dsp &dsp);

void vp8_idct_init_avx2(Vp8Dsp &dsp);
void vp8_subpixel_init_avx2(Vp8Dsp &dsp);
void vp8_loop_filter_init_avx2(Vp8Dsp &dsp);
void vp8_intra_init_avx2(Vp8Dsp &dsp);

}  // namespace qel::dsp

#endif  // QEL_DSP_VP8_DSP_INIT_H
