// The tracker while its target is out of view: what each camera picture costs until the
// target is forgotten, and how many pictures it takes to be found again once it is back.
// Ours: MarkerTracker::look_again, called once a picture (a whole detection in one picture
// of kLookEvery, judged by the recogniser's candidate check). The reference, in the same run
// on the same pictures: a whole detection on every picture judged by a ratio-test match and
// one RANSAC homography (detail::verify_target, 20 matches), as the tracker looked before.
// 640x480 pictures of a photo target over a dimmed photo background.
//
// usage: bench_lost_target [ROUNDS]   (default 8; ours and the reference in turn each round)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "engine/image/codec.h"
#include "engine/vision/detail/features.h"
#include "engine/vision/marker_tracker.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFollowed = 10;  // pictures followed before the target leaves
constexpr int kHidden = 60;    // pictures without it: two seconds at 30 a second (+ round)
constexpr int kBack = 30;      // pictures with it back

struct Sequence {
  cv::Mat target, background;
  engine::TargetCorners corners_at(int i) const {
    const float s = static_cast<float>(i) * 0.05f;
    const float cx = 320 + 60 * std::sin(s), cy = 240 + 30 * std::sin(1.7f * s), half = 120;
    const float lean = 30 * std::sin(1.3f * s), h = half * target.rows / target.cols;
    return {{{cx - half + lean, cy - h},
             {cx + half - lean, cy - h},
             {cx + half, cy + h},
             {cx - half, cy + h}}};
  }
  engine::Image frame(int i, bool hidden) const {
    cv::Mat view = background.clone();
    if (!hidden) {
      const float w = static_cast<float>(target.cols), ht = static_cast<float>(target.rows);
      std::vector<cv::Point2f> from = {{0, 0}, {w, 0}, {w, ht}, {0, ht}}, to;
      for (const auto& p : corners_at(i)) to.push_back({p.x, p.y});
      cv::Mat h = cv::getPerspectiveTransform(from, to), warped, mask;
      cv::warpPerspective(target, warped, h, view.size());
      cv::warpPerspective(cv::Mat(target.size(), CV_8U, cv::Scalar(255)), mask, h, view.size());
      warped.copyTo(view, mask);
    }
    engine::Image image(640, 480);
    std::memcpy(image.rgba.data(), view.data, image.rgba.size());
    return image;
  }
};

struct Outcome {
  std::vector<double> hidden_ms;  // per picture while the target is away
  int found_after = -1;           // pictures with the target back before it was found
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Follows, loses and looks for the target; `look` is called once a picture while it is lost.
Outcome run(const Sequence& seq, int hidden,
            const std::function<bool(engine::MarkerTracker&, const engine::Image&)>& look) {
  std::vector<engine::Image> pictures;
  for (int i = 0; i < kFollowed + hidden + kBack; ++i)
    pictures.push_back(seq.frame(i, i >= kFollowed && i < kFollowed + hidden));
  engine::MarkerTracker tracker;
  const float aspect = static_cast<float>(seq.target.rows) / seq.target.cols;
  tracker.start(pictures[0], seq.corners_at(0), 1.0f, aspect);
  for (int i = 1; i < kFollowed; ++i) tracker.follow(pictures[i]);
  Outcome out;
  tracker.follow(pictures[kFollowed]);  // the first picture without it: lost
  for (int i = kFollowed + 1; i < kFollowed + hidden; ++i) {
    const auto start = Clock::now();
    look(tracker, pictures[i]);
    out.hidden_ms.push_back(ms_since(start));
  }
  for (int i = 0; i < kBack; ++i)
    if (look(tracker, pictures[kFollowed + hidden + i])) {
      out.found_after = i;
      break;
    }
  return out;
}

// The earlier look: a whole detection every picture, one RANSAC fit of the ratio-test matches.
bool full_look_every_picture(engine::MarkerTracker& tracker, const engine::Image& picture,
                             const engine::detail::TargetModel& model) {
  float scale = 1;
  cv::Mat grey = engine::detail::grey_of(picture, engine::detail::kQuerySide, scale);
  engine::detail::Features query =
      engine::detail::detect_features(grey, engine::detail::kQueryFeatures);
  if (!engine::detail::verify_target(query, model, 20)) return false;
  return tracker.find_again(picture);  // found: start following there
}

void report(const char* what, const std::vector<Outcome>& rounds) {
  std::vector<double> all;
  for (const Outcome& r : rounds) all.insert(all.end(), r.hidden_ms.begin(), r.hidden_ms.end());
  std::sort(all.begin(), all.end());
  double sum = 0;
  for (double ms : all) sum += ms;
  std::printf("%-34s mean %6.2f ms  median %6.2f ms  p90 %6.2f ms per picture; found again after",
              what, sum / all.size(), all[all.size() / 2], all[all.size() * 9 / 10]);
  for (const Outcome& r : rounds) std::printf(" %d", r.found_after);
  std::printf(" pictures\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  const fs::path set = fs::path(QEL_BINARY_DIR) / "vision-set";
  auto target = engine::load_image(set / "targets/astronaut.png");
  auto background = engine::load_image(set / "targets/coffee.png");
  if (!target || !background) {
    std::fprintf(stderr, "bench_lost_target: the vision set in %s is missing\n",
                 set.string().c_str());
    return 1;
  }
  Sequence seq;
  seq.target = cv::Mat(target->height, target->width, CV_8UC4, target->rgba.data()).clone();
  cv::Mat b(background->height, background->width, CV_8UC4, background->rgba.data());
  cv::resize(b, seq.background, cv::Size(640, 480));
  seq.background.convertTo(seq.background, -1, 0.5, 0);
  // The reference's model of the target: the tracker's own, as it takes it from the first
  // picture (the rectified target's features).
  engine::detail::TargetModel model;
  {
    const float aspect = static_cast<float>(seq.target.rows) / seq.target.cols;
    const float tw = aspect <= 1 ? 320 : 320 / aspect, th = tw * aspect;
    engine::Image first = seq.frame(0, false);
    cv::Mat rgba(480, 640, CV_8UC4, first.rgba.data()), grey, flat;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    std::vector<cv::Point2f> seen, box = {{0, 0}, {tw, 0}, {tw, th}, {0, th}};
    for (const auto& c : seq.corners_at(0)) seen.push_back({c.x, c.y});
    cv::warpPerspective(grey, flat, cv::getPerspectiveTransform(seen, box),
                        cv::Size(static_cast<int>(tw), static_cast<int>(th)));
    model.width = tw;
    model.height = th;
    model.features = engine::detail::detect_features(flat, 500, 8);
  }

  std::vector<Outcome> ours, reference;
  for (int r = 0; r < rounds; ++r) {
    // Away a picture longer each round, so the target comes back at each point of the
    // tracker's round of looks.
    const int hidden = kHidden + r;
    ours.push_back(run(seq, hidden, [](engine::MarkerTracker& t, const engine::Image& p) {
      return t.look_again(p);
    }));
    reference.push_back(run(seq, hidden, [&](engine::MarkerTracker& t, const engine::Image& p) {
      return full_look_every_picture(t, p, model);
    }));
  }
  std::printf("a lost target, 640x480, %d to %d pictures away then back, %d rounds:\n", kHidden - 1,
              kHidden + rounds - 2, rounds);
  report("ours (look_again)", ours);
  report("reference (full look every picture)", reference);
  return 0;
}
