// How sad.cc assembles the block metric table: the reference fills every
// entry, then each vector file overwrites the entries it has. Internal to
// the DSP directory.
#ifndef QEL_DSP_SAD_INIT_H
#define QEL_DSP_SAD_INIT_H

#include "libqel6/dsp/sad.h"

namespace qel::dsp {

void block_metrics_init_sse2(block_metrics &table);
void block_metrics_init_avx2(block_metrics &table);

}  // namespace qel::dsp

#endif  // QEL_DSP_SAD_INIT_H
