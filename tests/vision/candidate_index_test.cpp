#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "engine/image/codec.h"
#include "engine/vision/detail/candidate_index.h"
#include "engine/vision/marker_recognizer.h"

using engine::detail::CandidateIndex;
using engine::detail::Features;
using engine::detail::TargetModel;

namespace {

// A target of `count` features with random descriptors, spread over a 480-pixel picture,
// all turned the same way.
TargetModel random_target(const char* name, int count, std::mt19937& rng) {
  TargetModel t;
  t.name = name;
  t.width = t.height = 480;
  std::uniform_real_distribution<float> place(0, 480);
  t.features.descriptors.create(count, 32, CV_8U);
  cv::randu(t.features.descriptors, 0, 256);
  for (int i = 0; i < count; ++i)
    t.features.keypoints.emplace_back(place(rng), place(rng), 31.f, 10.f, 1.f, 0);
  return t;
}

// Query features copying `rows` of `target`, each turned by `turn(i)` degrees from it, and
// its place turned as much about the picture's corner.
template <class Turn>
void copy_features(const TargetModel& target, int rows, Turn turn, Features& query) {
  for (int i = 0; i < rows; ++i) {
    cv::KeyPoint k = target.features.keypoints[static_cast<std::size_t>(i)];
    float angle = turn(i);
    float c = std::cos(angle * static_cast<float>(CV_PI) / 180);
    float s = std::sin(angle * static_cast<float>(CV_PI) / 180);
    k.pt = {c * k.pt.x - s * k.pt.y + 600, s * k.pt.x + c * k.pt.y + 100};
    k.angle = std::fmod(k.angle + angle + 360.f, 360.f);
    query.keypoints.push_back(k);
    query.descriptors.push_back(target.features.descriptors.row(i));
  }
}

void ranks_by_agreeing_votes(std::size_t flat_limit) {
  std::mt19937 rng(3);
  std::vector<TargetModel> targets = {random_target("seen", 40, rng),
                                      random_target("scattered", 40, rng),
                                      random_target("unseen", 40, rng)};
  auto index = CandidateIndex::create(targets, flat_limit);

  Features query;
  copy_features(
      targets[0], 7, [](int) { return 50.f; }, query);
  copy_features(
      targets[1], 14, [](int i) { return 360.f * static_cast<float>(i) / 14; }, query);
  EXPECT_EQ(index->candidates(query, 4), std::vector<std::size_t>{0});

  // Once the second target's votes agree too, it comes first: it has more of them.
  Features both;
  copy_features(
      targets[0], 7, [](int) { return 50.f; }, both);
  copy_features(
      targets[1], 14, [](int) { return -20.f; }, both);
  EXPECT_EQ(index->candidates(both, 4), (std::vector<std::size_t>{1, 0}));

  // Votes that agree on the turn but lie anywhere: no candidate either.
  Features unplaced;
  copy_features(
      targets[1], 14, [](int) { return 10.f; }, unplaced);
  std::uniform_real_distribution<float> anywhere(0, 640);
  for (cv::KeyPoint& k : unplaced.keypoints) k.pt = {anywhere(rng), anywhere(rng)};
  EXPECT_TRUE(index->candidates(unplaced, 4).empty());

  // Too few agreeing votes make no candidate.
  Features few;
  copy_features(
      targets[0], 3, [](int) { return 50.f; }, few);
  EXPECT_TRUE(index->candidates(few, 4).empty());
}

}  // namespace

// Candidates are ranked by the votes that agree on how the target is turned, sized and
// placed: a target in view turns and moves all its features alike, chance matches of
// another scatter, however many they are. The same from the flat scan and from the lists.
TEST(CandidateIndex, RanksTargetsByVotesThatAgreeOnTurnSizeAndPlace) {
  for (std::size_t flat_limit : {std::size_t{256}, std::size_t{0}}) {
    SCOPED_TRACE(flat_limit ? "flat scan" : "lists");
    ranks_by_agreeing_votes(flat_limit);
  }
}

// The views of the set that show a target: the feature lists a large database searches put
// it among the candidates as often as the flat scan over every feature does.
TEST(CandidateIndex, FeatureListsFindTheViewedTargetsAsTheFlatScanDoes) {
  const std::filesystem::path set = std::filesystem::path(QEL_BINARY_DIR) / "vision-set";
  auto db = engine::TargetDatabase::load(set / "targets.json");
  ASSERT_TRUE(db) << db.error();
  auto recognizer = engine::MarkerRecognizer::build(db.value());
  ASSERT_TRUE(recognizer) << recognizer.error();
  std::vector<TargetModel> targets;
  for (std::size_t t = 0; t < recognizer->target_count(); ++t)
    targets.push_back(recognizer->target(t));
  auto flat = CandidateIndex::create(targets, targets.size());
  auto lists = CandidateIndex::create(targets, 0);

  std::ifstream in(set / "truth.json");
  nlohmann::json truth = nlohmann::json::parse(in);
  int shown = 0, by_flat = 0, by_lists = 0;
  for (const auto& view : truth["views"]) {
    if (view["target"].is_null()) continue;
    auto picture = engine::load_image(set / view["file"].get<std::string>());
    ASSERT_TRUE(picture) << picture.error();
    float scale = 1;
    Features query = engine::detail::detect_features(
        engine::detail::grey_of(picture.value(), engine::detail::kQuerySide, scale),
        engine::detail::kQueryFeatures);
    std::size_t want = targets.size();
    for (std::size_t t = 0; t < targets.size(); ++t)
      if (targets[t].name == view["target"].get<std::string>()) want = t;
    ASSERT_LT(want, targets.size()) << view["target"];
    auto among = [&](const CandidateIndex& index) {
      auto found = index.candidates(query, 4);
      return std::find(found.begin(), found.end(), want) != found.end();
    };
    ++shown;
    by_flat += among(*flat);
    by_lists += among(*lists);
  }
  ASSERT_GT(shown, 0);
  EXPECT_GE(by_lists, by_flat - 1) << "of " << shown;
  EXPECT_GE(by_lists * 100, shown * 90) << by_lists << " of " << shown;
}
