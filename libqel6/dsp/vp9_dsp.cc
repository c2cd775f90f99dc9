#include "libqel6/dsp/vp9_dsp.h"

#include "libqel6/dsp/vp9_dsp_init.h"

namespace qel::dsp {

static Vp9Dsp build_reference() {
  Vp9Dsp dsp{};
  vp9_inv_txfm_init_reference(dsp);
  vp9_intra_pred_init_reference(dsp);
  vp9_convolve_init_reference(dsp);
  vp9_loop_filter_init_reference(dsp);
  return dsp;
}

const Vp9Dsp &vp9_dsp_reference() {
  static const Vp9Dsp dsp = build_reference();
  return dsp;
}

Vp9Dsp vp9_dsp_for_level(CpuLevel level) {
  Vp9Dsp dsp = vp9_dsp_reference();
  if (level > cpu_detected_level()) level = cpu_detected_level();
  if (level >= kCpuSse2) {
    vp9_inv_txfm_init_sse2(dsp);
    vp9_inv_txfm_high_init_sse2(dsp);
    vp9_intra_pred_init_sse2(dsp);
    vp9_convolve_init_sse2(dsp);
    vp9_loop_filter_init_sse2(dsp);
  }
  if (level >= kCpuAvx2) {
    vp9_inv_txfm_init_avx2(dsp);
    vp9_inv_txfm_high_init_avx2(dsp);
    vp9_convolve_init_avx2(dsp);
    vp9_loop_filter_init_avx2(dsp);
  }
  return dsp;
}

const Vp9Dsp &vp9_dsp() {
  static const Vp9Dsp dsp = vp9_dsp_for_level(cpu_level());
  return dsp;
}

}  // namespace qel::dsp
