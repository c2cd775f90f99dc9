// The interface records and their getters.
#include "libqel6/api/iface.h"

namespace {

// The first character lands in the low byte, so 'V', 'P', '8', '0' (0x56, 0x50, 0x38, 0x30) gives
// 0x30385056. Each char passes through uint8_t first; without that, a negative char would
// sign-extend and set the bits of the other characters.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// Not const: the public getters return a non-const handle. Nothing writes them.
qel_iface vp8_encoder = {"QEL6 VP8 Encoder v6.0.0", fourcc('V', 'P', '8', '0'), qel::Codec::vp8,
                         qel::Direction::encoder};
qel_iface vp9_encoder = {"QEL6 VP9 Encoder v6.0.0", fourcc('V', 'P', '9', '0'), qel::Codec::vp9,
                         qel::Direction::encoder};
qel_iface vp8_decoder = {"QEL6 VP8 Decoder v6.0.0", fourcc('V', 'P', '8', '0'), qel::Codec::vp8,
                         qel::Direction::decoder};
qel_iface vp9_decoder = {"QEL6 VP9 Decoder v6.0.0", fourcc('V', 'P', '9', '0'), qel::Codec::vp9,
                         qel::Direction::decoder};

}  // namespace

namespace qel {

// This is a two-way choice: a value other than Codec::vp8 yields "VP9", so a further enumerator
// would need its own branch here.
const char *codec_label(Codec codec) { return codec == Codec::vp8 ? "VP8" : "VP9"; }

}  // namespace qel

extern "C" {

qel_iface *qel_codec_vp8_cx(void) { return &vp8_encoder; }
qel_iface *qel_codec_vp9_cx(void) { return &vp9_encoder; }
qel_iface *qel_codec_vp8_dx(void) { return &vp8_decoder; }
qel_iface *qel_codec_vp9_dx(void) { return &vp9_decoder; }

// A null handle yields a placeholder text, so the result can be printed without a check.
const char *qel_codec_iface_name(const qel_iface *iface) {
  return iface ? iface->name : "<no interface>";
}

}  // extern "C"
