// The encode step shared by the single-layer encoders: hand one picture (or
// none, to flush) to the encoder and write every compressed frame that comes
// out into the IVF file, printing "K" for a key frame and "." otherwise.
#ifndef QEL_COMMON_ENCODE_AND_WRITE_H
#define QEL_COMMON_ENCODE_AND_WRITE_H

#include <cstdint>

#include "common/qel_codec.h"
#include "formats/ivf.h"

// Encodes with duration 1 and the good-quality deadline; a failing encode or
// write ends the program through the codec failure route. Returns whether
// any packet (of any kind) came out.
int encode_and_write(qel_codec_ctx *codec, const qel_image *image, int64_t pts, long flags,
                     QelVideoWriter *writer);

#endif
