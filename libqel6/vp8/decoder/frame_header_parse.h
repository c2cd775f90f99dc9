// Reading the frame header: the uncompressed chunk, then the header fields
// at the start of the first partition.
#ifndef QEL_VP8_DECODER_FRAME_HEADER_PARSE_H
#define QEL_VP8_DECODER_FRAME_HEADER_PARSE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/qel_codec.h"
#include "libqel6/util/bool_decoder.h"
#include "libqel6/vp8/common/frame_header.h"

namespace qel::vp8 {

// Reads the frame tag and, for a key frame, the start code and dimensions
// into *header (which start_next_header made). Checks that the chunk and the
// first partition fit in `size` bytes, the start code, the dimensions and
// the version. On failure returns the status (corrupt frame, or unsupported
// bitstream for an unknown version) and a detail text.
qel_codec_err_t parse_uncompressed_chunk(const uint8_t *data, size_t size, frame_header *header,
                                         std::string *detail);

// The kind of frame a chunk announces, without checking more than its
// first byte; false for an empty chunk.
bool peek_key_frame(const uint8_t *data, size_t size, bool *key_frame);

// Reads the header fields of the first partition into *header. Fails with
// a corrupt-frame status when the partition ends before the header does.
qel_codec_err_t parse_frame_header(bool_decoder *d, frame_header *header, std::string *detail);

}  // namespace qel::vp8

#endif  // QEL_VP8_DECODER_FRAME_HEADER_PARSE_H
