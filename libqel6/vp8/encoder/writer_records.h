// The bitstream writer's records, for the encoder's files that also use the
// shared reconstruction records. Both headers name the Y2 block number;
// the writer's copy is renamed here so that the two can meet in one file
// (both say 24).
#ifndef QEL_VP8_ENCODER_WRITER_RECORDS_H
#define QEL_VP8_ENCODER_WRITER_RECORDS_H

#include "libqel6/vp8/common/reconstruction.h"
#define y2_block writer_y2_block
#include "libqel6/vp8/encoder/bitstream_writer.h"
#undef y2_block

static_assert(qel::vp8::writer_y2_block == qel::vp8::y2_block);

#endif  // QEL_VP8_ENCODER_WRITER_RECORDS_H
