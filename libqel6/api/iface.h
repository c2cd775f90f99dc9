// The four codec interfaces: what a qel_iface handle stands for inside the
// library. A handle names one codec in one direction; the getters hand out
// pointers to constant records, so two handles are equal exactly when they
// name the same interface.
#ifndef QEL_API_IFACE_H
#define QEL_API_IFACE_H

#include <cstdint>

#include "common/qel_codec.h"

namespace qel {

enum class Codec { vp8, vp9 };
enum class Direction { encoder, decoder };

// "VP8" or "VP9", for detail texts.
const char *codec_label(Codec codec);

}  // namespace qel

struct qel_iface {
  const char *name;  // "QEL6 VP8 Encoder v6.0.0"
  uint32_t fourcc;   // "VP80" / "VP90", first character in the low byte
  qel::Codec codec;
  qel::Direction direction;
};

#endif  // QEL_API_IFACE_H
