// MD5 message digest (RFC 1321), for the per-picture digests of
// digest_unpacker.
#ifndef QEL_DECODERS_MD5_H
#define QEL_DECODERS_MD5_H

#include <cstdint>

struct md5_state {
  uint32_t chaining[4];  // A, B, C, D
  uint32_t count[2];     // bytes added so far, low word first
  uint8_t block[64];     // the incomplete block
};

void md5_begin(md5_state *state);
void md5_add(md5_state *state, const void *bytes, uint32_t length);
// Writes the digest and clears the whole state.
void md5_finish(uint8_t digest[16], md5_state *state);

#endif
