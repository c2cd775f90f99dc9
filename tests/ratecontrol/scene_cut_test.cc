// Scene-cut detection from the pictures' analyses: a picture is a cut when
// the picture before predicts it far worse than the pictures of its scene
// so far predicted each other, and barely better than it predicts itself.
#include <gtest/gtest.h>

#include <vector>

#include "libqel6/ratecontrol/scene_cut.h"

namespace {

using qel::rc::frame_analysis;

frame_analysis picture(double inter_error, double intra_error = 1000) {
  frame_analysis a;
  a.inter_error = inter_error;
  a.intra_error = intra_error;
  return a;
}

TEST(SceneCut, ComparedWithTheBestOfTheSceneSoFar) {
  const struct {
    const char *what;
    std::vector<double> inter_errors;
    std::vector<bool> cuts;
  } cases[] = {
      {"steady", {100, 110, 95, 105, 100}, {false, false, false, false, false}},
      {"a jump", {100, 100, 600, 90}, {false, false, true, false}},
      // One picture that predicted badly does not hide the cut after it.
      {"a jump after a bad picture", {100, 100, 240, 550}, {false, false, false, true}},
      // The best of the last three counts, not of the whole scene.
      {"slowly worse", {60, 100, 140, 190, 250, 330}, {false, false, false, false, false, false}},
      // After a cut, the new scene is measured against itself, so a scene
      // that predicts worse than the old one is no second cut.
      {"worse scene after a cut", {40, 40, 900, 300, 320}, {false, false, true, false, false}},
      {"small errors never cut", {1, 1, 20, 1}, {false, false, false, false}},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    qel::rc::scene_history history;
    EXPECT_FALSE(qel::rc::is_scene_cut(picture(5000), history)) << "the first picture";
    qel::rc::scene_history_add(&history, picture(0), false);
    for (size_t i = 0; i < t.inter_errors.size(); ++i) {
      const frame_analysis a = picture(t.inter_errors[i]);
      const bool cut = qel::rc::is_scene_cut(a, history);
      EXPECT_EQ(cut, t.cuts[i]) << "picture " << i + 1;
      qel::rc::scene_history_add(&history, a, cut);
    }
  }
}

TEST(SceneCut, NotWhenIntraPredictsNoBetter) {
  qel::rc::scene_history history;
  qel::rc::scene_history_add(&history, picture(50), false);
  // The same jump in error is a cut when the picture predicts itself
  // little worse than the picture before predicts it, and none while the
  // picture before still predicts it far better (fast motion, not a new
  // scene).
  EXPECT_TRUE(qel::rc::is_scene_cut(picture(400, 500), history));
  EXPECT_FALSE(qel::rc::is_scene_cut(picture(400, 2000), history));
}

}  // namespace
