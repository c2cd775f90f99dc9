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

}  // namespace qel
