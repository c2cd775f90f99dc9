// The codecs a program can name on its command line or meet in a file
// header, and the codec library interface behind each.
#ifndef COMMON_CODEC_REGISTRY_H
#define COMMON_CODEC_REGISTRY_H

#include <stddef.h>
#include <stdint.h>

#include "common/qel_codec.h"

// Four-character codes keep their characters first to last from the least
// significant byte, as IVF headers store them.
constexpr uint32_t vp8_fourcc = 0x30385056;  // "VP80"
constexpr uint32_t vp9_fourcc = 0x30395056;  // "VP90"

struct codec_entry {
  const char *name;  // as typed on a command line
  uint32_t fourcc;
  qel_iface *(*interface)(void);  // call whenever the interface is needed
};

// VP8 first, then VP9, in both tables.
constexpr size_t codec_table_size = 2;
extern const codec_entry encoder_table[codec_table_size];
extern const codec_entry decoder_table[codec_table_size];

// Whole-text, case-sensitive name lookups; null when no codec has the name.
const codec_entry *find_encoder_by_name(const char *name);
const codec_entry *find_decoder_by_name(const char *name);
// Null for any code but "VP80" and "VP90".
const codec_entry *find_decoder_by_fourcc(uint32_t fourcc);

#endif
