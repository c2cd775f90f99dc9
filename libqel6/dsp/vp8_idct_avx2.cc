#include "libqel6/dsp/vp8_dsp_init.h"

namespace qel::dsp {

void vp8_idct_init_avx2(Vp8Dsp &dsp) {}

}  // namespace qel::dsp
