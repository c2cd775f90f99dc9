// Quality packets: how close the encoder's reconstruction of a shown frame
// is to its source, per plane and over the whole picture (sample counts,
// squared-error sums and PSNR), for callers that asked for them at
// initialisation.
#ifndef QEL_API_QUALITY_PACKET_H
#define QEL_API_QUALITY_PACKET_H

#include <cstddef>
#include <cstdint>

#include "common/qel_codec.h"

namespace qel {

// Three 8-bit planes (Y, U, V) of a picture; chroma is half the size,
// rounded up.
struct picture_view {
  const uint8_t *plane[3] = {};
  std::ptrdiff_t stride[3] = {};
};

// The quality packet of `reconstruction` against `source`, both of
// width x height 4:2:0 samples. Entry 0 is the whole picture, 1-3 the planes.
qel_packet make_quality_packet(const picture_view &source, const picture_view &reconstruction,
                               int width, int height);

}  // namespace qel

#endif  // QEL_API_QUALITY_PACKET_H
