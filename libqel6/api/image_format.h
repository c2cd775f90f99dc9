// Facts about the picture formats the library handles, shared by image
// allocation, the argument checks of the api layer and the codecs.
#ifndef QEL_API_IMAGE_FORMAT_H
#define QEL_API_IMAGE_FORMAT_H

#include <string>

#include "common/qel_codec.h"

namespace qel {

struct ImageFormatInfo {
  unsigned int format;
  unsigned int chroma_shift_x;
  unsigned int chroma_shift_y;
  int bits_per_pixel;    // over all planes
  int bytes_per_sample;  // 1, or 2 with QEL_IMG_FMT_HIGHBITDEPTH
  bool v_before_u;       // YV12: the V plane lies first in memory
};

// The formats 0x102, 0x105, 0x106, 0x107, 0x301 and the 16-bit variants of
// the first four; null for any other value.
const ImageFormatInfo *image_format_info(unsigned int format);

// Width and height of a chroma plane of a picture of the given size:
// rounded up, so that the last chroma sample covers an odd last column/row.
inline unsigned int chroma_size(unsigned int size, unsigned int shift) {
  return (size + ((1u << shift) - 1)) >> shift;
}

// Checks that a caller's picture descriptor can be read as it claims: a
// known format, a non-zero display size, Y, U and V planes present, and
// pitches that hold a visible row of each plane. On failure writes why to
// *detail and returns false.
bool check_image_descriptor(const qel_image &image, std::string *detail);

}  // namespace qel

#endif  // QEL_API_IMAGE_FORMAT_H
