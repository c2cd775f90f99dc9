// Inside views of the VP8 encoder instance, for tests that compare the
// encoder's reconstruction with what a decoder makes of its stream.
#ifndef QEL_VP8_ENCODER_ENCODER_INSTANCE_H
#define QEL_VP8_ENCODER_ENCODER_INSTANCE_H

#include "libqel6/api/codec_internal.h"
#include "libqel6/vp8/common/frame_buffer.h"

namespace qel::vp8 {

// The reconstruction of the frame the instance coded last (after the loop
// filter), or null when the instance is not a VP8 encoder.
const frame_buffer *encoder_reconstruction(const EncoderInstance *instance);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_ENCODER_INSTANCE_H
