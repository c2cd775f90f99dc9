// The seam between the public C entry points (api/) and the codecs.
//
// The api layer checks every argument it can check without knowing the
// codec (null pointers, versions, the argument type of each control), keeps
// the error texts in the context, and forwards the rest to one of the two
// instance kinds below. Each codec supplies a factory per direction.
#ifndef QEL_API_CODEC_INTERNAL_H
#define QEL_API_CODEC_INTERNAL_H

#include <cstdint>
#include <memory>
#include <string>

#include "common/qel_codec.h"

namespace qel {

// The argument of a control, already taken from the variadic call: an
// integer for integer controls, a pointer for record controls.
union ControlArg {
  int value;
  void *ptr;
};

// A failing call of an instance returns a non-zero status and writes a
// precise detail text ("frame width 0 is invalid") into *detail.
class DecoderInstance {
 public:
  virtual ~DecoderInstance() = default;
  // Decodes one compressed chunk. Pictures it releases are available through
  // next_picture until the next decode call. Null `data` with `size` 0 is the
  // end of the stream: release any picture still held back. The api layer
  // never passes null data with a non-zero size, nor an empty chunk.
  virtual qel_codec_err_t decode(const uint8_t *data, size_t size, long deadline,
                                 std::string *detail) = 0;
  // The picture at *index of those released by the last decode call, with
  // *index advanced; null when there is none left.
  virtual qel_image *next_picture(size_t *index) = 0;
  // A control already checked for its argument type; a control the codec
  // has no feature for returns QEL_CODEC_INCAPABLE.
  virtual qel_codec_err_t control(int id, ControlArg arg, std::string *detail) = 0;
};

class EncoderInstance {
 public:
  virtual ~EncoderInstance() = default;
  // Encodes one picture (null: flush). Packets it produces are available
  // through next_packet until the next encode call.
  virtual qel_codec_err_t encode(const qel_image *image, int64_t pts, unsigned long duration,
                                 long flags, unsigned long deadline, std::string *detail) = 0;
  virtual const qel_packet *next_packet(size_t *index) = 0;
  virtual qel_codec_err_t control(int id, ControlArg arg, std::string *detail) = 0;
  virtual qel_codec_err_t set_config(const qel_enc_config &config, std::string *detail) = 0;
};

// Factories, one per codec and direction. On failure they return null and
// set *status and *detail. A codec that is not built yet answers
// QEL_CODEC_INCAPABLE.
std::unique_ptr<DecoderInstance> create_vp8_decoder(long flags, const qel_dec_config *config,
                                                    qel_codec_err_t *status, std::string *detail);
std::unique_ptr<DecoderInstance> create_vp9_decoder(long flags, const qel_dec_config *config,
                                                    qel_codec_err_t *status, std::string *detail);
// The configuration has passed the generic checks of the api layer.
std::unique_ptr<EncoderInstance> create_vp8_encoder(const qel_enc_config &config, long flags,
                                                    qel_codec_err_t *status, std::string *detail);
std::unique_ptr<EncoderInstance> create_vp9_encoder(const qel_enc_config &config, long flags,
                                                    qel_codec_err_t *status, std::string *detail);

}  // namespace qel

#endif  // QEL_API_CODEC_INTERNAL_H
