// What a qel_codec_ctx holds inside the library, and the routines every
// public entry point uses to report its outcome through the context.
//
// A context is in one of three states:
//   - clear: priv is null (never initialised, or destroyed);
//   - failed: priv holds only the detail text of a failed initialisation
//     (iface null), so that the caller can still print it;
//   - open: priv holds the codec instance.
// Every operation stores its status in ctx->err; a failing one also points
// ctx->err_detail at a detail text (owned by priv, or a constant text when
// the context has no priv), a succeeding one clears it.
#ifndef QEL_API_CONTEXT_H
#define QEL_API_CONTEXT_H

#include <memory>
#include <string>

#include "common/qel_codec.h"
#include "libqel6/api/codec_internal.h"
#include "libqel6/api/iface.h"

struct qel_codec_priv {
  const qel_iface *iface = nullptr;  // null in the failed state
  long flags = 0;
  std::string detail;  // storage of ctx->err_detail
  std::unique_ptr<qel::EncoderInstance> encoder;
  std::unique_ptr<qel::DecoderInstance> decoder;
  qel_enc_config config{};  // the encoder's configuration in force
  // Whether the packets or pictures of the last encode or decode call may
  // be handed out: a failed call leaves none, whatever the codec still holds.
  bool output_ready = false;
  void *user_priv = nullptr;  // of the last decode call, stored in its pictures
};

namespace qel {

// Stores `status` and a constant detail text (may be null) in the context.
qel_codec_err_t report(qel_codec_ctx *ctx, qel_codec_err_t status, const char *detail);
// Stores `status` and a formatted detail text, kept in priv; the context
// must have a priv (open or failed state).
qel_codec_err_t report_text(qel_codec_ctx *ctx, qel_codec_err_t status, std::string detail);
// Stores the outcome of an instance call whose detail was written to
// ctx->priv->detail.
qel_codec_err_t report_instance(qel_codec_ctx *ctx, qel_codec_err_t status);

// The context in the open state, or null after reporting status 8 with a
// detail naming `operation` when it is not open or of the other direction.
qel_codec_priv *open_context(qel_codec_ctx *ctx, Direction direction, const char *operation);

// Puts a context into the open state around an instance that a factory (or
// a test) made. The context must be clear or failed; `config` is the
// encoder's, null for a decoder.
qel_codec_err_t attach_encoder(qel_codec_ctx *ctx, const qel_iface *iface, long flags,
                               const qel_enc_config &config,
                               std::unique_ptr<EncoderInstance> instance);
qel_codec_err_t attach_decoder(qel_codec_ctx *ctx, const qel_iface *iface, long flags,
                               std::unique_ptr<DecoderInstance> instance);

// Makes a clear or failed context ready to take an initialisation: a failed
// state's priv is reused for the new detail texts, a clear one gets a fresh
// priv. Reports 8 when the context is open and 2 when memory runs out.
qel_codec_err_t prepare_init(qel_codec_ctx *ctx);

}  // namespace qel

#endif  // QEL_API_CONTEXT_H
