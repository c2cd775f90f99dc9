// The VP9 encoder through the public interface, driven by the input: the
// picture size, configuration, controls, deadlines, per-frame flags,
// presentation times, active maps, reconfigurations and picture contents
// come from its bytes (tools/vp9_encoder_trial/encoder_trial.h). Every
// packet must decode in our decoder to the encoder's reconstruction;
// a fault aborts with its description. Run by hand, for example
//   build-fuzz/tools/fuzz/vp9_encoder_fuzzer -max_len=512 -rss_limit_mb=2048 \
//     -jobs=4 -workers=4 corpus_dir
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools/vp9_encoder_trial/encoder_trial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const encoder_trial_result r = run_encoder_trial(data, size);
  if (!r.ok) {
    std::fprintf(stderr, "VP9 encoder fault: %s\n  %s\n", r.fault.c_str(), r.description.c_str());
    std::abort();
  }
  return 0;
}
