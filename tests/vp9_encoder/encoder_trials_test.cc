// Randomised runs of the VP9 encoder (sizes, settings, controls, per-frame
// flags, active maps, reconfigurations, flushes): every stream decodes in
// our decoder to the encoder's own reconstruction. More seeds run by hand
// with tools/vp9_encoder_trial.
#include <gtest/gtest.h>

#include "tools/vp9_encoder_trial/encoder_trial.h"

namespace {

TEST(Vp9EncoderTrials, RandomRunsDecodeAsTheEncoderReconstructs) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const std::vector<uint8_t> bytes = encoder_trial_bytes(seed);
    const encoder_trial_result r = run_encoder_trial(bytes.data(), bytes.size());
    EXPECT_TRUE(r.ok) << "seed " << seed << ": " << r.fault << "\n  " << r.description;
  }
}

}  // namespace
