// Per-picture digests of decoded video: of our decoder's pictures, and as
// read from the frame-checksum listing an FFmpeg binary prints.
#ifndef TOOLS_CONFORMANCE_FRAME_DIGESTS_H
#define TOOLS_CONFORMANCE_FRAME_DIGESTS_H

#include <cstddef>
#include <string>
#include <vector>

#include "common/qel_codec.h"

struct picture_digest {
  std::string md5;   // lower-case hexadecimal
  size_t bytes = 0;  // how many bytes were hashed
};

// The MD5 of the visible part of a picture: every row of the Y plane, then
// of U, then of V, each row exactly as wide as the visible plane (chroma
// rounded up), two bytes per sample (least significant first) for 16-bit
// formats. False, with a reason, for a picture that cannot be hashed.
// Lower-case hexadecimal digest, 32 characters; and the digest of bytes.
std::string hex_digest(const uint8_t digest[16]);
std::string hex_md5(const std::string &bytes);

bool digest_visible_planes(const qel_image &picture, picture_digest *digest, std::string *error);

// Parses FFmpeg's framemd5 listing: lines "stream, dts, pts, duration,
// size, hash" after '#' comment lines. Only stream 0 is taken. False, with
// the offending line, when a line does not have that form.
bool parse_framemd5(const std::string &text, std::vector<picture_digest> *digests,
                    std::string *error);

#endif
