// The control table: for every control identifier, its argument kind, the
// direction and codecs it applies to, and the range of an integer argument.
// qel_codec_control_ checks a call against its entry before the codec sees
// it, so a codec's control handler receives only well-formed arguments for
// controls of its own direction and codec.
#ifndef QEL_API_CONTROLS_H
#define QEL_API_CONTROLS_H

#include <cstdint>

namespace qel {

enum class ControlArgKind {
  integer,        // one int
  record,         // a pointer to a record the codec reads
  filled_record,  // a pointer to a record the codec fills in (a 'get')
};

constexpr uint8_t kForEncoder = 1, kForDecoder = 2;
constexpr uint8_t kForVp8 = 1, kForVp9 = 2;

struct ControlInfo {
  int id;
  const char *name;
  ControlArgKind kind;
  uint8_t directions;  // kForEncoder | kForDecoder
  uint8_t codecs;      // kForVp8 | kForVp9
  int min_value;       // accepted integer range, for integer controls
  int max_value;
};

// The entry of `id`, or null for an identifier the library does not know.
const ControlInfo *find_control(int id);

}  // namespace qel

#endif  // QEL_API_CONTROLS_H
