#include "libqel6/util/bool_decoder.h"

namespace qel {

void bool_decoder_init(bool_decoder *d, const uint8_t *data, size_t size) {
  d->next = data;
  d->end = data ? data + size : data;
  d->size = data ? size : 0;
  d->value = 0;
  d->count = -8;
  d->range = 255;
  d->bits_loaded = 0;
  bool_decoder_fill(d);
}

void bool_decoder_fill(bool_decoder *d) {
  // The next byte goes just below the count + 8 bits already loaded; the
  // window takes up to seven bytes, zeros past the end of the data.
  int shift = 48 - d->count;
  while (shift >= 0) {
    if (d->next < d->end) d->value |= static_cast<uint64_t>(*d->next++) << shift;
    shift -= 8;
    d->count += 8;
    d->bits_loaded += 8;
  }
}

}  // namespace qel
