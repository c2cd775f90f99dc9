// How vp9_dsp.cc assembles the VP9 tables: each stage's file fills its own
// entries of both sample types, the reference first, then the vector files
// overwrite the entries they have. Internal to the DSP directory.
#ifndef QEL_DSP_VP9_DSP_INIT_H
#define QEL_DSP_VP9_DSP_INIT_H

#include "libqel6/dsp/vp9_dsp.h"

namespace qel::dsp {

void vp9_inv_txfm_init_reference(Vp9Dsp &dsp);
void vp9_intra_pred_init_reference(Vp9Dsp &dsp);
void vp9_convolve_init_reference(Vp9Dsp &dsp);
void vp9_loop_filter_init_reference(Vp9Dsp &dsp);

void vp9_inv_txfm_init_sse2(Vp9Dsp &dsp);
void vp9_inv_txfm_high_init_sse2(Vp9Dsp &dsp);  // and the Walsh-Hadamard of both types
void vp9_intra_pred_init_sse2(Vp9Dsp &dsp);
void vp9_convolve_init_sse2(Vp9Dsp &dsp);
void vp9_loop_filter_init_sse2(Vp9Dsp &dsp);

void vp9_inv_txfm_init_avx2(Vp9Dsp &dsp);

// The SSE2 prediction of one block (an entry of the SSE2 table), which the
// AVX2 version hands blocks narrower than 16 columns: compiled for AVX2,
// the same code runs about a fifth slower there.
template <typename Pixel, bool kAvg>
void vp9_convolve_sse2(const Pixel *src, ptrdiff_t src_stride, Pixel *dst, ptrdiff_t dst_stride,
                       int filter, int x_q4, int x_step_q4, int y_q4, int y_step_q4, int w, int h,
                       int bd);
void vp9_inv_txfm_high_init_avx2(Vp9Dsp &dsp);
void vp9_convolve_init_avx2(Vp9Dsp &dsp);
void vp9_loop_filter_init_avx2(Vp9Dsp &dsp);

}  // namespace qel::dsp

#endif  // QEL_DSP_VP9_DSP_INIT_H
