// Replacing a reference picture with one the caller gives, which the VP9
// decoder and encoder both offer: the next frame predicts from the copy.
#ifndef QEL_VP9_COMMON_REFERENCE_PICTURE_H
#define QEL_VP9_COMMON_REFERENCE_PICTURE_H

#include <memory>
#include <string>

#include "common/qel_codec.h"
#include "libqel6/vp9/common/frame_buffer.h"

namespace qel::vp9 {

// Replaces the picture of reference `which` (QEL_LAST_FRAME, QEL_GOLDEN_FRAME
// or QEL_ALTREF_FRAME: slots 0, 1 and 2 of `slots`) with a copy of `image`,
// which must have that picture's size, bit depth and chroma subsampling.
// The copy is a fresh buffer, as the old picture may sit in other slots too.
qel_codec_err_t replace_reference(std::shared_ptr<frame_buffer> *slots, int which, const qel_image &image,
                                  std::string *detail);

}  // namespace qel::vp9

#endif  // QEL_VP9_COMMON_REFERENCE_PICTURE_H
