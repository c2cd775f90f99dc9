// MD5 message digests, for comparing decoded pictures with those of another
// decoder by their per-picture digests. In a namespace of its own: the
// decoder programs have an MD5 module with the same names.
#ifndef TOOLS_CONFORMANCE_MD5_H
#define TOOLS_CONFORMANCE_MD5_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace conformance {

struct md5_state {
  uint32_t h[4];
  uint64_t length;      // bytes hashed so far
  uint8_t pending[64];  // the incomplete block
};

void md5_init(md5_state *s);
void md5_update(md5_state *s, const void *data, size_t size);
// Finishes the digest; the state must be initialised again before reuse.
void md5_final(md5_state *s, uint8_t digest[16]);
// Lower-case hexadecimal, 32 characters.
std::string md5_hex(const uint8_t digest[16]);

}  // namespace conformance

#endif
