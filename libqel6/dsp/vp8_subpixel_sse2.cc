#include "libqel6/dsp/vp8_dsp_init.h"

namespace qel::dsp {

void vp8_subpixel_init_sse2(Vp8Dsp &dsp) {}

}  // namespace qel::dsp
