// One randomised run of the VP9 encoder through the public interface: the
// picture size, configuration, controls, deadlines, per-frame flags,
// presentation times, active maps, mid-stream reconfigurations and
// picture contents all come from a byte string. Every frame packet is
// decoded by the library's VP9 decoder, which must accept it, show one
// picture per shown frame, and after every encode call hold in each
// reference slot exactly what the encoder's slot holds.
#ifndef TOOLS_VP9_ENCODER_TRIAL_ENCODER_TRIAL_H
#define TOOLS_VP9_ENCODER_TRIAL_ENCODER_TRIAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct encoder_trial_result {
  bool ok = true;
  std::string fault;        // the first fault found, when not ok
  std::string description;  // the run's settings, for reproducing it
  int width = 0, height = 0;
  int pictures = 0;       // pictures given to the encoder
  int shown = 0;          // pictures our decoder showed
  std::vector<std::vector<uint8_t>> packets;  // frame packets, in order
  std::vector<int64_t> packet_pts;
};

// Runs the trial the bytes describe; a byte string too short to describe
// everything reads as zeros from its end on. Settings the interface must
// refuse (a quantizer minimum above the maximum, a wrong map size) are
// checked to be refused; the run ends there.
encoder_trial_result run_encoder_trial(const uint8_t *data, size_t size);

// The describing bytes of trial `seed`, from a fixed pseudo-random sequence.
std::vector<uint8_t> encoder_trial_bytes(uint64_t seed);

#endif  // TOOLS_VP9_ENCODER_TRIAL_ENCODER_TRIAL_H
