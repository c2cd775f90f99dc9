// The layering modes: the table against the mode definitions, what applying
// a mode writes into an encoder configuration, the per-frame layer ids and
// flag words over several cycles, and the reference structure that keeps
// each layer's stream decodable on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/qel_codec.h"
#include "temporal/layering_modes.h"

namespace {

struct mode_definition {
  int layers;
  std::vector<int> decimators;
  std::vector<int> layer_ids;
  std::vector<uint32_t> flag_words;  // empty for mode 0
};

// The modes as defined for the program, written out independently of the
// table under test.
const mode_definition mode_definitions[layering_mode_count] = {
    {1, {1}, {0}, {}},
    {2, {2, 1}, {0, 1}, {0xe20001, 0xa40000}},
    {2, {3, 1}, {0, 1, 1}, {0xe20001, 0xa60000, 0xa60000}},
    {3, {6, 3, 1}, {0, 2, 2, 1, 2, 2}, {0xe20001, 0x440000, 0x440000, 0xa40000, 0x440000, 0x440000}},
    {3, {4, 2, 1}, {0, 2, 1, 2}, {0xe20001, 0xe40000, 0xa60000, 0xe40000}},
    {3, {4, 2, 1}, {0, 2, 1, 2}, {0xe20001, 0xe40000, 0xa40000, 0xe40000}},
    {3, {4, 2, 1}, {0, 2, 1, 2}, {0xe20001, 0x440000, 0xa40000, 0x440000}},
    {5,
     {16, 8, 4, 2, 1},
     {0, 4, 3, 4, 2, 4, 3, 4, 1, 4, 3, 4, 2, 4, 3, 4},
     {0x1, 0xc40000, 0xc00000, 0xc40000, 0x810000, 0xc40000, 0xc00000, 0xc40000, 0x30000, 0xc40000,
      0xc00000, 0xc40000, 0x810000, 0xc40000, 0xc00000, 0xc40000}},
    {2, {2, 1}, {0, 1}, {0x820001, 0x860000, 0xc20000, 0x940000, 0xc20000, 0x940000, 0xc20000, 0x940000}},
    {3, {4, 2, 1}, {0, 2, 1, 2}, {0xe20001, 0x660000, 0xa60000, 0x440000, 0xe20000, 0x440000, 0xa40000, 0xd40000}},
    {3, {4, 2, 1}, {0, 2, 1, 2}, {0x820001, 0xd60000, 0x860000, 0xd40000, 0xc20000, 0xd40000, 0x840000, 0xd40000}},
    {3, {4, 2, 1}, {0, 2, 1, 2}, {0xe20000, 0x660000, 0xa60000, 0x650000}},
    {3, {4, 2, 1}, {0, 2, 1, 2}, {0xc20000, 0xd40000, 0x840000, 0xd40000, 0xc20000, 0xd40000, 0x840000, 0xd40000}},
};

constexpr unsigned int untouched = 0xdeadbeef;

qel_enc_config sentinel_config() {
  qel_enc_config config;
  memset(&config, 0, sizeof config);
  for (auto &slot : config.temporal_decimator) slot = untouched;
  for (auto &slot : config.temporal_pattern) slot = untouched;
  return config;
}

TEST(LayeringModes, ApplyingAModeWritesItsDefinitionAndNothingBeyond) {
  const int expected_counts[layering_mode_count] = {1, 2, 2, 3, 3, 3, 3, 5, 2, 3, 3, 3, 3};
  for (int mode = 0; mode < layering_mode_count; ++mode) {
    SCOPED_TRACE(mode);
    const mode_definition &def = mode_definitions[mode];
    EXPECT_EQ(mode_layer_count(mode), expected_counts[mode]);
    EXPECT_EQ(mode_layer_count(mode), def.layers);

    qel_enc_config config = sentinel_config();
    frame_flags flags;
    memset(&flags, 0, sizeof flags);
    const int flag_period = apply_layering_mode(mode, &config, &flags);

    const int expected_flag_period = def.flag_words.empty() ? 1 : static_cast<int>(def.flag_words.size());
    EXPECT_EQ(flag_period, expected_flag_period);
    EXPECT_EQ(config.temporal_layer_count, static_cast<unsigned int>(def.layers));
    EXPECT_EQ(config.temporal_period, def.layer_ids.size());
    for (int i = 0; i < QEL_TS_MAX_LAYERS; ++i)
      EXPECT_EQ(config.temporal_decimator[i],
                i < def.layers ? static_cast<unsigned int>(def.decimators[i]) : untouched)
          << "decimator " << i;
    for (int j = 0; j < QEL_TS_MAX_PERIODICITY; ++j)
      EXPECT_EQ(config.temporal_pattern[j],
                j < static_cast<int>(def.layer_ids.size()) ? static_cast<unsigned int>(def.layer_ids[j])
                                                          : untouched)
          << "pattern slot " << j;
    for (int j = 0; j < max_cycle_length; ++j)
      EXPECT_EQ(flags.flag_words[j], j < static_cast<int>(def.flag_words.size()) ? def.flag_words[j] : 0u)
          << "flag slot " << j;
  }
}

TEST(LayeringModes, ModesOutsideTheTableHaveNoLayersAndWriteNothing) {
  for (int mode : {-1, 13, 1000}) {
    EXPECT_EQ(mode_layer_count(mode), 0) << mode;
    EXPECT_EQ(find_layer_pattern(mode), nullptr) << mode;
    qel_enc_config config = sentinel_config();
    frame_flags flags;
    memset(&flags, 0, sizeof flags);
    EXPECT_EQ(apply_layering_mode(mode, &config, &flags), 0) << mode;
    EXPECT_EQ(config.temporal_decimator[0], untouched);
    EXPECT_EQ(config.temporal_layer_count, 0u);
  }
}

// Runs the encode loop's per-frame selection for `frames` passes.
struct frame_choice {
  int layer_id;
  uint32_t flag_word;
};

std::vector<frame_choice> run_selection(int mode, int frames) {
  qel_enc_config config = sentinel_config();
  frame_flags flags;
  memset(&flags, 0, sizeof flags);
  apply_layering_mode(mode, &config, &flags);
  std::vector<frame_choice> choices;
  for (int k = 0; k < frames; ++k) {
    choices.push_back({frame_layer_id(&config, k), frame_flag_word(&flags, k)});
    clear_forced_key(&flags);
  }
  return choices;
}

TEST(LayeringModes, PerFrameLayerIdsAndFlagWords) {
  struct expected_frame {
    int mode;
    int frame;
    int layer_id;
    uint32_t flag_word;
  };
  const expected_frame cases[] = {
      // Mode 1: even frames layer 0, the key flag only on frame 0.
      {1, 0, 0, 0xe20001}, {1, 1, 1, 0xa40000}, {1, 2, 0, 0xe20000}, {1, 4, 0, 0xe20000},
      {1, 5, 1, 0xa40000},
      // Mode 7 keeps forcing a key frame every 16 frames.
      {7, 0, 0, 0x1}, {7, 16, 0, 0x1}, {7, 32, 0, 0x1}, {7, 8, 1, 0x30000}, {7, 4, 2, 0x810000},
      {7, 12, 2, 0x810000}, {7, 2, 3, 0xc00000}, {7, 6, 3, 0xc00000}, {7, 10, 3, 0xc00000},
      {7, 14, 3, 0xc00000}, {7, 1, 4, 0xc40000}, {7, 33, 4, 0xc40000},
      // Mode 8: an 8-frame flag cycle over a 2-frame layer cycle.
      {8, 0, 0, 0x820001}, {8, 8, 0, 0x820000}, {8, 1, 1, 0x860000}, {8, 3, 1, 0x940000},
      {8, 9, 1, 0x860000}, {8, 10, 0, 0xc20000},
      // Mode 3: a 6-frame cycle; frame 3 is layer 1.
      {3, 3, 1, 0xa40000}, {3, 6, 0, 0xe20000}, {3, 9, 1, 0xa40000}, {3, 10, 2, 0x440000},
      // Modes 11 and 12 never force a key frame.
      {11, 0, 0, 0xe20000}, {11, 4, 0, 0xe20000}, {12, 0, 0, 0xc20000}, {12, 8, 0, 0xc20000},
      {12, 6, 1, 0x840000},
  };
  for (const auto &c : cases) {
    const std::vector<frame_choice> choices = run_selection(c.mode, c.frame + 1);
    EXPECT_EQ(choices[c.frame].layer_id, c.layer_id) << "mode " << c.mode << " frame " << c.frame;
    EXPECT_EQ(choices[c.frame].flag_word, c.flag_word) << "mode " << c.mode << " frame " << c.frame;
  }

  // Mode 0: one layer, and no flag word at all, so no forced key frame.
  for (const frame_choice &c : run_selection(0, 40)) {
    EXPECT_EQ(c.layer_id, 0);
    EXPECT_EQ(c.flag_word, 0u);
  }
}

// For every layer i, the stream made of layers 0..i must never predict from
// a reference that a frame of a higher layer refreshed last, and each
// decimator must match how often layers 0..i occur in the id cycle.
TEST(LayeringModes, EveryLayerStreamStandsWithoutTheLayersAbove) {
  struct reference_bits {
    uint32_t no_ref;
    uint32_t no_update;
  };
  const reference_bits references[3] = {{EFLAG_NO_REF_LAST, EFLAG_NO_UPD_LAST},
                                        {EFLAG_NO_REF_GOLDEN, EFLAG_NO_UPD_GOLDEN},
                                        {EFLAG_NO_REF_ALTREF, EFLAG_NO_UPD_ALTREF}};
  for (int mode = 0; mode < layering_mode_count; ++mode) {
    const int layers = mode_layer_count(mode);
    const std::vector<frame_choice> choices = run_selection(mode, 64);
    for (int top = 0; top < layers; ++top) {
      int writer_layer[3] = {0, 0, 0};  // layer of the frame that last refreshed each reference
      for (int k = 0; k < 64; ++k) {
        const frame_choice &c = choices[k];
        // The encoder codes the first frame as a key frame whatever its flags say.
        const bool key = k == 0 || (c.flag_word & EFLAG_FORCE_KEY);
        if (!key && c.layer_id <= top) {
          for (int r = 0; r < 3; ++r) {
            if (c.flag_word & references[r].no_ref) continue;
            EXPECT_LE(writer_layer[r], top)
                << "mode " << mode << " frame " << k << " of layer " << c.layer_id
                << " reads reference " << r << " refreshed by layer " << writer_layer[r];
          }
        }
        for (int r = 0; r < 3; ++r)
          if (key || !(c.flag_word & references[r].no_update)) writer_layer[r] = c.layer_id;
      }
    }

    const layer_pattern *pattern = find_layer_pattern(mode);
    for (int i = 0; i < layers; ++i) {
      int frames_up_to_i = 0;
      for (int j = 0; j < pattern->temporal_period; ++j)
        if (pattern->temporal_pattern[j] <= i) ++frames_up_to_i;
      EXPECT_EQ(pattern->temporal_decimator[i] * frames_up_to_i, pattern->temporal_period)
          << "mode " << mode << " layer " << i;
    }
  }
}

TEST(LayeringModes, TargetRatesGoToTheCodecsOwnSlots) {
  char r0[] = "100", r1[] = "0x96", r2[] = "0310", r3[] = "400kbps", r4[] = "-5";
  char *rates[] = {r0, r1, r2, r3, r4};
  const unsigned int expected[] = {100, 150, 200, 400, static_cast<unsigned int>(-5)};

  for (const char *codec : {"vp8", "vp9"}) {
    SCOPED_TRACE(codec);
    qel_enc_config config;
    memset(&config, 0, sizeof config);
    int32_t target_kbps[12];
    memset(target_kbps, 0, sizeof target_kbps);
    store_target_bitrates(codec, rates, 5, target_kbps, &config);
    const bool vp8 = codec[2] == '8';
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(static_cast<unsigned int>(target_kbps[i]), expected[i]) << i;
      EXPECT_EQ(config.temporal_layer_bitrate[i], vp8 ? expected[i] : 0u) << i;
      EXPECT_EQ(config.layer_bitrate[i], vp8 ? 0u : expected[i]) << i;
    }
    for (int i = 5; i < 12; ++i) {
      EXPECT_EQ(target_kbps[i], 0);
      EXPECT_EQ(config.layer_bitrate[i], 0u);
    }
  }
}

}  // namespace
