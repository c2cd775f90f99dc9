/*
 * Maps a codec name or a four-character code to its table entry by linear search, with encoders
 * and decoders kept in separate tables of equal length.
 */
#include "common/codec_registry.h"

#include <string.h>

const codec_entry encoder_table[codec_table_size] = {
    {"vp8", vp8_fourcc, qel_codec_vp8_cx},
    {"vp9", vp9_fourcc, qel_codec_vp9_cx},
};

const codec_entry decoder_table[codec_table_size] = {
    {"vp8", vp8_fourcc, qel_codec_vp8_dx},
    {"vp9", vp9_fourcc, qel_codec_vp9_dx},
};

namespace {

const codec_entry *find_by_name(const codec_entry *table, const char *name) {
  // strcmp needs a real string, so a null name ends here as not found.
  if (!name) return nullptr;
  for (size_t i = 0; i < codec_table_size; ++i) {
    if (strcmp(table[i].name, name) == 0) return &table[i];
  }
  return nullptr;
}

}  // namespace

const codec_entry *find_encoder_by_name(const char *name) {
  return find_by_name(encoder_table, name);
}

const codec_entry *find_decoder_by_name(const char *name) {
  return find_by_name(decoder_table, name);
}

const codec_entry *find_decoder_by_fourcc(uint32_t fourcc) {
  for (size_t i = 0; i < codec_table_size; ++i) {
    // Header bytes V, P, 9, 0 read little-endian give 0x30395056, which matches the second entry.
    if (decoder_table[i].fourcc == fourcc) return &decoder_table[i];
  }
  return nullptr;
}
