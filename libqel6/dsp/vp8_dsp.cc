/*
 * Builds the VP8 function tables by filling every group from the reference, then letting SSE2 and
 * AVX2 overwrite entries in that order, and publishes the running CPU's table through an atomic
 * pointer.
 */
#include "libqel6/dsp/vp8_dsp.h"

#include "libqel6/dsp/vp8_dsp_init.h"

namespace qel::dsp {

static Vp8Dsp build_reference() {
  Vp8Dsp dsp{};
  vp8_idct_init_reference(dsp);
  vp8_subpixel_init_reference(dsp);
  vp8_loop_filter_init_reference(dsp);
  vp8_intra_init_reference(dsp);
  return dsp;
}

const Vp8Dsp &vp8_dsp_reference() {
  static const Vp8Dsp dsp = build_reference();
  return dsp;
}

Vp8Dsp vp8_dsp_for_level(CpuLevel level) {
  Vp8Dsp dsp = vp8_dsp_reference();
  // Keeps a request above the detected level from installing functions the CPU cannot run.
  if (level > cpu_detected_level()) level = cpu_detected_level();
  if (level >= kCpuSse2) {
    vp8_idct_init_sse2(dsp);
    vp8_subpixel_init_sse2(dsp);
    vp8_loop_filter_init_sse2(dsp);
  }
  if (level >= kCpuAvx2) {
    vp8_idct_init_avx2(dsp);
    vp8_subpixel_init_avx2(dsp);
    vp8_loop_filter_init_avx2(dsp);
    vp8_intra_init_avx2(dsp);
  }
  return dsp;
}

std::atomic<const Vp8Dsp *> detail::vp8_dsp_for_cpu{nullptr};

const Vp8Dsp &detail::fill_vp8_dsp() {
  static const Vp8Dsp dsp = vp8_dsp_for_level(cpu_level());
  // Pairs with the acquire load in vp8_dsp(): whoever sees the pointer also sees the filled table.
  vp8_dsp_for_cpu.store(&dsp, std::memory_order_release);
  return dsp;
}

}  // namespace qel::dsp
