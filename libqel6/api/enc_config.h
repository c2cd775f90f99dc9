// Encoder configuration: the defaults of each codec and the checks that need
// no knowledge of the codec's inner working. A codec receives only
// configurations that passed these checks, at initialisation and at
// qel_codec_enc_config_set.
#ifndef QEL_API_ENC_CONFIG_H
#define QEL_API_ENC_CONFIG_H

#include <string>

#include "common/qel_codec.h"
#include "libqel6/api/iface.h"

namespace qel {

// Limits the encoders share.
constexpr unsigned int kMaxLookaheadFrames = 25;
constexpr unsigned int kMaxThreads = 64;
constexpr unsigned int kMaxQuantizer = 63;
constexpr unsigned int kVp8MaxDimension = 16383;  // 14-bit size fields
constexpr unsigned int kVp9MaxDimension = 65536;  // 16-bit size-minus-one fields

void default_enc_config(Codec codec, qel_enc_config *config);

// 0 when the configuration can be handed to the codec; otherwise 8 (a value
// out of range or inconsistent) or 4 (a feature the codec does not have),
// with the reason in *detail.
qel_codec_err_t check_enc_config(Codec codec, const qel_enc_config &config, std::string *detail);

}  // namespace qel

#endif  // QEL_API_ENC_CONFIG_H
