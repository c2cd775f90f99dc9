// Picture descriptors for pixels a codec owns: a decoder's released frames,
// reference buffers handed out by CTRL_GET_VP9_REFERENCE, and the like.
//
// Such a descriptor has img_data null, img_data_owner 0 and self_allocd 0,
// so qel_img_free leaves the codec's buffer alone and freeing a copy of the
// descriptor is harmless.
#ifndef QEL_API_IMAGE_UTIL_H
#define QEL_API_IMAGE_UTIL_H

#include "common/qel_codec.h"

namespace qel {

struct PlaneView {
  unsigned char *y, *u, *v;  // first visible sample of each plane
  int pitch_y;               // bytes from one row to the next
  int pitch_uv;              // the same for U and V
};

// Fills `image` (every field) to describe the planes of a codec buffer.
// `stored_*` is the codec's buffer size (at least the display size, e.g.
// rounded to whole macroblocks), `depth` the content's bits per sample.
// Returns false, leaving `image` cleared, when the format is not one the
// library knows.
bool describe_image(qel_image *image, unsigned int format, unsigned int display_width,
                    unsigned int display_height, unsigned int stored_width,
                    unsigned int stored_height, unsigned int depth, const PlaneView &planes);

}  // namespace qel

#endif  // QEL_API_IMAGE_UTIL_H
