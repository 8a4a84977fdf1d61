// Recognition and tracking cost and quality on the recognition benchmark's set, against
// OpenCV's own ORB detectAndCompute + brute-force matching in the same run; see README.md.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/image/codec.h"
#include "engine/vision/detail/features.h"
#include "engine/vision/marker_recognizer.h"
#include "engine/vision/marker_tracker.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One picture of the set with its ground truth. main fills it from truth.json, and measure scores
// each answer against it. corners stays empty when target is empty, so it may be read only once
// the target is known to be there.
struct View {
  engine::Image picture;
  std::string target;  // empty: no target
  std::vector<engine::PicturePoint> corners;
};

// The common result of both pipelines, so that measure can score them alike. A default-made Answer
// means no match, which is what both return when they give up.
struct Answer {
  std::string name;  // empty: no match
  engine::TargetCorners corners{};
};

// rate is the share of correct names among the views that show a target, while false_rate is the
// share of wrong names among all views. corner_px is the median, over correct answers, of the
// worst corner's distance. Both rates are fractions; print turns them into percent.
struct Figures {
  double median_ms = 0, p90_ms = 0, rate = 0, false_rate = 0, corner_px = 0;
  int views = 0;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the query once per view and scores the name first, the corners only when the name is right.
// views must not be empty, because the percentiles index the timings directly. For 100 views, 80
// of them with a target, 72 hits and 3 wrong names give a rate of 90 % and a false rate of 3 %.
Figures measure(const std::vector<View>& views,
                const std::function<Answer(const engine::Image&)>& query) {
  std::vector<double> ms;
  int shown = 0, hit = 0, wrong = 0;
  std::vector<float> errors;
  std::map<std::string, std::pair<int, int>> per_target;  // hits, views
  for (const View& v : views) {
    auto start = Clock::now();
    Answer a = query(v.picture);
    // Taken before any scoring, so only the query is in the time.
    ms.push_back(ms_since(start));
    if (v.target.empty()) {
      // Any name is wrong here. The view stays out of `shown`, so it can raise the false rate but
      // not lower the hit rate.
      if (!a.name.empty()) ++wrong;
      continue;
    }
    ++shown;
    ++per_target[v.target].second;
    if (a.name.empty()) continue;
    if (a.name != v.target) {
      // A wrong name counts twice: as a false answer, and as a miss, since the view is already in
      // `shown`.
      ++wrong;
      continue;
    }
    ++hit;
    ++per_target[v.target].first;
    // Corners are compared index by index, so an answer must list them in the truth's order; the
    // same box started from another corner would score a large error.
    float worst = 0;
    for (int i = 0; i < 4; ++i)
      worst = std::max(
          worst, std::hypot(a.corners[i].x - v.corners[i].x, a.corners[i].y - v.corners[i].y));
    errors.push_back(worst);
  }
  if (std::getenv("QEL_BENCH_PER_TARGET"))
    for (const auto& [name, counts] : per_target)
      std::printf("  %-20s %d of %d\n", name.c_str(), counts.first, counts.second);
  // The percentiles are read by position: of 200 sorted times the median is ms[100] and p90 is
  // ms[180].
  std::sort(ms.begin(), ms.end());
  std::sort(errors.begin(), errors.end());
  Figures f;
  f.views = static_cast<int>(views.size());
  f.median_ms = ms[ms.size() / 2];
  f.p90_ms = ms[ms.size() * 9 / 10];
  f.rate = shown ? static_cast<double>(hit) / shown : 0;
  f.false_rate = static_cast<double>(wrong) / views.size();
  f.corner_px = errors.empty() ? 0 : errors[errors.size() / 2];
  return f;
}

// Writes one row of the table whose header main prints; the columns must stay in step with it. The
// flush shows each row at once, since the next size may take long.
void print(const std::string& what, const Figures& f) {
  std::printf("| %-44s | %4d | %7.2f | %7.2f | %5.1f %% | %4.2f %% | %5.2f |\n", what.c_str(),
              f.views, f.median_ms, f.p90_ms, 100 * f.rate, 100 * f.false_rate, f.corner_px);
  std::fflush(stdout);
}

// Targets that are no view's: crops of photographs the views never show, turned and scaled,
// their features computed like a target's; past `real` of them, copies of those with a
// fifth of each descriptor's bits flipped and the points moved (fast to make by the
// hundred thousand, as unlike every view as the real ones).
std::vector<engine::detail::TargetModel> distractors(const fs::path& photos, std::size_t count,
                                                     std::size_t real, int features) {
  std::vector<cv::Mat> sources;
  for (const char* file : {"clock_motion.png", "color.png", "microaneurysms.png", "logo.png"}) {
    auto image = engine::load_image(photos / file);
    if (!image) continue;
    // This Mat only wraps the image's pixels, which go away at the end of the pass. The conversion
    // gives `grey` a buffer of its own, so that one can be kept.
    cv::Mat rgba(image->height, image->width, CV_8UC4, image->rgba.data());
    cv::Mat grey;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    sources.push_back(grey);
  }
  // A fixed seed makes the same arguments give the same distractors again, so figures can be
  // compared between runs and the candidate lists main keeps on disk describe the same targets.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<engine::detail::TargetModel> out;
  if (sources.empty()) return out;  // the caller says which photographs were missing
  for (std::size_t i = 0; i < std::min(count, real); ++i) {
    const cv::Mat& src = sources[i % sources.size()];
    cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(src.cols / 2.f, src.rows / 2.f),
                                           unit(rng) * 360, 1.0 + unit(rng));
    cv::Mat turned;
    // Turning leaves corners that the photograph does not reach. Reflection fills them with
    // picture content; a flat border would add straight edges that the detector could pick up.
    cv::warpAffine(src, turned, turn, src.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    // A square of half the shorter side, placed so that it stays inside the picture: in one of
    // 400x300 the side is 150, x runs from 0 to 249 and y from 0 to 149.
    int side = std::min(turned.cols, turned.rows) / 2;
    cv::Rect part(static_cast<int>(unit(rng) * (turned.cols - side)),
                  static_cast<int>(unit(rng) * (turned.rows - side)), side, side);
    cv::Mat crop;
    cv::resize(turned(part), crop,
               cv::Size(engine::detail::kTargetSide, engine::detail::kTargetSide));
    engine::detail::TargetModel m;
    m.name = "distractor" + std::to_string(i);
    m.width = m.height = static_cast<float>(crop.cols);
    m.appearance = engine::detail::appearance_of(crop);
    m.features = engine::detail::target_features(crop, features);
    out.push_back(std::move(m));
  }
  // Runs only when count exceeds `real`, and then `out` already holds `real` entries, so the index
  // is valid. With real = 300, number 300 is made from 0 and number 301 from 1.
  for (std::size_t i = out.size(); i < count; ++i) {
    engine::detail::TargetModel m = out[i % real];
    m.name = "distractor" + std::to_string(i);
    // Copying a cv::Mat shares its data. Without the clone the flips below would also change the
    // distractor this one was copied from.
    m.features.descriptors = m.features.descriptors.clone();
    for (int r = 0; r < m.features.descriptors.rows; ++r) {
      std::uint8_t* row = m.features.descriptors.ptr<std::uint8_t>(r);
      // Bit 10, for example, is mask 4 in byte 1. On average about 51 of the 256 bits flip.
      for (int bit = 0; bit < 256; ++bit)
        if (unit(rng) < 0.2) row[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    // Each point moves on its own by up to 20 pixels along each axis, so the layout of the points
    // changes as well as their descriptors.
    for (auto& k : m.features.keypoints)
      k.pt += cv::Point2f(unit(rng) * 40 - 20, unit(rng) * 40 - 20);
    out.push_back(std::move(m));
  }
  return out;
}

// OpenCV's own pipeline: default ORB, brute-force Hamming k-nearest over every target's
// features, the ratio test, the most-voted target's RANSAC homography.
class Reference {
 public:
  // Joins all targets' descriptors into one table: row r of all_ belongs to target owner_[r] and
  // lies at points_[r] in it. Only the pointer to the targets is kept, so they must outlive this
  // object and stay unchanged.
  explicit Reference(const std::vector<engine::detail::TargetModel>* targets) : targets_(targets) {
    std::vector<cv::Mat> parts;
    for (std::size_t t = 0; t < targets->size(); ++t) {
      // Skipped in all three tables alike, which keeps their rows aligned.
      if ((*targets)[t].features.descriptors.empty()) continue;
      parts.push_back((*targets)[t].features.descriptors);
      owner_.insert(owner_.end(), (*targets)[t].features.descriptors.rows, t);
      for (const auto& k : (*targets)[t].features.keypoints) points_.push_back(k.pt);
    }
    cv::vconcat(parts, all_);
    // The matcher takes fewer than 2^18 rows an image: the features go in as several.
    constexpr int kRowsAPart = 1 << 17;
    // 300000 rows give parts starting at 0, 131072 and 262144, the last with 37856 rows. rowRange
    // shares all_'s data, so the descriptors are not copied again.
    for (int row = 0; row < all_.rows; row += kRowsAPart) {
      starts_.push_back(static_cast<std::size_t>(row));
      parts_.push_back(all_.rowRange(row, std::min(all_.rows, row + kRowsAPart)));
    }
  }
  Answer operator()(const engine::Image& picture) const {
    // cv::Mat takes no const pointer; the picture is only read here.
    cv::Mat rgba(picture.height, picture.width, CV_8UC4,
                 const_cast<std::uint8_t*>(picture.rgba.data()));
    cv::Mat grey;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    auto orb = cv::ORB::create();
    std::vector<cv::KeyPoint> keys;
    cv::Mat desc;
    orb->detectAndCompute(grey, cv::noArray(), keys, desc);
    Answer a;
    if (desc.empty()) return a;
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    matcher.add(parts_);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(desc, knn, 2);
    std::map<std::size_t, std::vector<std::pair<cv::Point2f, cv::Point2f>>> by_target;
    // Keeps a match only if it is clearly better than the runner-up: distances 30 and 50 pass, as
    // 30 is below 40, while 45 and 50 do not. Features that look alike on two targets drop out
    // this way.
    for (const auto& m : knn)
      if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
        // imgIdx is the part and trainIdx the row within it: row 5 of part 1 is row 131077 of
        // all_.
        std::size_t row = starts_[m[0].imgIdx] + static_cast<std::size_t>(m[0].trainIdx);
        by_target[owner_[row]].push_back({points_[row], keys[m[0].queryIdx].pt});
      }
    std::size_t best = 0, votes = 0;
    // On equal votes the lower target index wins, as the map is walked in order and the comparison
    // is strict.
    for (const auto& [t, pairs] : by_target)
      if (pairs.size() > votes) best = t, votes = pairs.size();
    // Also covers the case of no matches at all, where `best` names no real winner, and leaves
    // findHomography more than the four pairs it needs.
    if (votes < 15) return a;
    std::vector<cv::Point2f> from, to;
    for (const auto& [f, q] : by_target[best]) from.push_back(f), to.push_back(q);
    std::vector<unsigned char> mask;
    cv::Mat h = cv::findHomography(from, to, cv::RANSAC, 4.0, mask);
    // Votes alone can come from scattered chance matches; at least 15 must also agree on one
    // homography to within 4 pixels.
    if (h.empty() || std::count(mask.begin(), mask.end(), 1) < 15) return a;
    const auto& t = (*targets_)[best];
    // The target's corners from top left, by way of top right and bottom right, to bottom left.
    // The homography maps target to picture, so they land where the target is seen.
    std::vector<cv::Point2f> box = {{0, 0}, {t.width, 0}, {t.width, t.height}, {0, t.height}}, seen;
    cv::perspectiveTransform(box, seen, h);
    a.name = t.name;
    for (int i = 0; i < 4; ++i) a.corners[i] = {seen[i].x, seen[i].y};
    return a;
  }

 private:
  const std::vector<engine::detail::TargetModel>* targets_;
  cv::Mat all_;
  std::vector<cv::Mat> parts_;  // row ranges of all_
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> owner_;
  std::vector<cv::Point2f> points_;
};

Answer ours(const engine::MarkerRecognizer& r, const engine::Image& picture) {
  Answer a;
  if (auto m = r.recognize(picture)) {
    a.name = m->name;
    a.corners = m->corners;
  }
  return a;
}

// Per-frame cost of following a target moving over a background.
void tracker_cost(const fs::path& set) {
  auto target = engine::load_image(set / "targets/astronaut.png");
  auto background = engine::load_image(set / "targets/coffee.png");
  if (!target || !background) return;
  cv::Mat t(target->height, target->width, CV_8UC4, target->rgba.data());
  cv::Mat b(background->height, background->width, CV_8UC4, background->rgba.data()), bg;
  cv::resize(b, bg, cv::Size(640, 480));
  bg.convertTo(bg, -1, 0.5, 0);
  // Draws frame i and writes its true corners to c. The result depends only on i.
  auto frame = [&](int i, engine::TargetCorners& c) {
    float s = static_cast<float>(i) * 0.05f;
    // The phase grows by 0.05 a frame, so the centre moves at most about 3 pixels sideways between
    // frames.
    float cx = 320 + 60 * std::sin(s), cy = 240 + 30 * std::sin(1.7f * s), half = 120;
    // lean changes the top edge only: at 30 it is 180 pixels wide over a bottom of 240, at -30 it
    // is 300, which gives a changing perspective.
    float lean = 30 * std::sin(1.3f * s), h = half * t.rows / t.cols;
    c = {{{cx - half + lean, cy - h},
          {cx + half - lean, cy - h},
          {cx + half, cy + h},
          {cx - half, cy + h}}};
    std::vector<cv::Point2f> from = {{0, 0},
                                     {float(t.cols), 0},
                                     {float(t.cols), float(t.rows)},
                                     {0, float(t.rows)}},
                             to;
    for (const auto& p : c) to.push_back({p.x, p.y});
    cv::Mat hm = cv::getPerspectiveTransform(from, to), warped, mask, view = bg.clone();
    cv::warpPerspective(t, warped, hm, view.size());
    // A white sheet warped the same way marks the pixels the target covers; without it the black
    // around the warped target would overwrite the background.
    cv::warpPerspective(cv::Mat(t.size(), CV_8U, cv::Scalar(255)), mask, hm, view.size());
    warped.copyTo(view, mask);
    engine::Image image(640, 480);
    std::memcpy(image.rgba.data(), view.data, image.rgba.size());
    return image;
  };
  std::vector<engine::Image> frames;
  std::vector<engine::TargetCorners> truth(200);
  for (int i = 0; i < 200; ++i) frames.push_back(frame(i, truth[i]));
  engine::MarkerTracker tracker;
  // Starts from the true corners, so the errors below come from following and not from
  // recognition.
  tracker.start(frames[0], truth[0], 1.0f, static_cast<float>(t.rows) / t.cols);
  std::vector<double> ms, errors;
  auto camera = engine::CameraLens::from_fov(640, 480, 60);
  int lost = 0;
  for (int i = 1; i < 200; ++i) {
    auto start = Clock::now();
    bool ok = tracker.follow(frames[i]);
    auto pose = tracker.pose(camera);
    ms.push_back(ms_since(start));
    // A lost frame keeps its time but adds no corner error. The tracker is not started again, so
    // it must recover by itself.
    if (!ok || !pose) {
      ++lost;
      continue;
    }
    double worst = 0;
    for (int k = 0; k < 4; ++k)
      worst = std::max<double>(worst, std::hypot(tracker.corners()[k].x - truth[i][k].x,
                                                 tracker.corners()[k].y - truth[i][k].y));
    errors.push_back(worst);
  }
  std::sort(ms.begin(), ms.end());
  std::sort(errors.begin(), errors.end());
  std::printf(
      "\ntracker, 640x480, 199 frames: median %.2f ms, p90 %.2f ms per frame (flow + pose), "
      "lost %d, median corner error %.2f px\n",
      ms[ms.size() / 2], ms[ms.size() * 9 / 10], lost,
      errors.empty() ? 0.0 : errors[errors.size() / 2]);
}

// Feature extraction alone on the first 60 views, by detector: why ORB.
void extraction_cost(const std::vector<View>& views) {
  auto time = [&](const char* what, const cv::Ptr<cv::Feature2D>& detector) {
    std::vector<double> ms;
    std::size_t features = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(60, views.size()); ++i) {
      const engine::Image& p = views[i].picture;
      cv::Mat rgba(p.height, p.width, CV_8UC4, const_cast<std::uint8_t*>(p.rgba.data())), grey;
      cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
      std::vector<cv::KeyPoint> keys;
      cv::Mat desc;
      // The clock starts after the grey conversion, so only detection and description are timed.
      auto start = Clock::now();
      detector->detectAndCompute(grey, cv::noArray(), keys, desc);
      ms.push_back(ms_since(start));
      features += keys.size();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s median %6.2f ms, %zu features a view\n", what, ms[ms.size() / 2],
                features / ms.size());
  };
  std::printf("\nfeature extraction at 640x480:\n");
  time("ORB (as MarkerRecognizer queries)",
       cv::ORB::create(engine::detail::kQueryFeatures, 1.2f, engine::detail::kQueryLevels, 31, 0, 2,
                       cv::ORB::HARRIS_SCORE, 31, engine::detail::kQueryCornerThreshold));
  time("AKAZE (OpenCV defaults)", cv::AKAZE::create());
}

}  // namespace

int main(int argc, char** argv) {
  // Figures are per core: OpenCV's own worker threads would only spin on it.
  engine::set_vision_threads(1);
  fs::path set = argc > 1 ? fs::path(argv[1]) : fs::path(QEL_BINARY_DIR) / "vision-bench-set";
  fs::path photos = "/usr/lib/python3/dist-packages/skimage/data";
  std::size_t largest = argc > 2 ? std::stoul(argv[2]) : 100000;
  std::size_t smallest = argc > 3 ? std::stoul(argv[3]) : 0;
  // Setting the variable to any value, even an empty one, leaves the reference out.
  bool with_reference = !std::getenv("QEL_BENCH_NO_REFERENCE");
  auto db = engine::TargetDatabase::load(set / "targets.json");
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  std::ifstream in(set / "truth.json");
  nlohmann::json truth = nlohmann::json::parse(in);
  std::vector<View> views;
  for (const auto& v : truth["views"]) {
    View view;
    auto picture = engine::load_image(set / v["file"].get<std::string>());
    if (!picture) return 1;
    view.picture = std::move(picture.value());
    if (!v["target"].is_null()) {
      view.target = v["target"];
      for (const auto& c : v["corners"])
        view.corners.push_back({c[0].get<float>(), c[1].get<float>()});
    }
    views.push_back(std::move(view));
  }
  auto base = engine::MarkerRecognizer::build(db.value());
  if (!base) {
    std::fprintf(stderr, "%s\n", base.error().c_str());
    return 1;
  }
  std::vector<engine::detail::TargetModel> real;
  // Taken from the built recognizer, so the real targets keep the features it computed for them,
  // and every database size starts from the same ones.
  for (std::size_t i = 0; i < base->target_count(); ++i) real.push_back(base->target(i));

  std::printf(
      "| pipeline | views | median ms | p90 ms | top-1 | false | corner px |\n"
      "|---|---|---|---|---|---|---|\n");
  for (std::size_t size : {std::size_t{10}, std::size_t{1000}, std::size_t{100000}}) {
    if (size > largest) break;
    // Besides skipping unwanted sizes, this keeps the unsigned `size - real.size()` below from
    // wrapping around.
    if (size < real.size() || size < smallest) continue;
    std::vector<engine::detail::TargetModel> targets = real;
    // Distractors described with fewer features at 100 k, to keep the index in memory.
    auto extra = distractors(photos, size - real.size(), 300,
                             size > 10000 ? 150 : engine::detail::kTargetFeatures);
    if (extra.size() != size - real.size()) {
      std::fprintf(stderr, "no photographs for the distractor targets in %s\n", photos.c_str());
      return 1;
    }
    for (auto& e : extra) targets.push_back(std::move(e));
    // The candidate lists are kept beside the set, as a service keeps them beside its index:
    // the first run builds them, later runs load them.
    fs::path graph = set / ("distractors-" + std::to_string(size) + ".lists");
    auto build_start = Clock::now();
    engine::MarkerRecognizer recognizer = engine::detail::recognizer_of(targets, {}, graph);
    // Printed as an HTML comment, which keeps it out of the rendered table. The time depends on
    // whether the candidate lists were built or loaded.
    std::printf("<!-- %zu targets indexed in %.1f s -->\n", size, ms_since(build_start) / 1000);
    print("MarkerRecognizer, " + std::to_string(size) + " targets",
          measure(views, [&](const engine::Image& p) { return ours(recognizer, p); }));
    // The reference's brute force grows with the database: a tenth of the views past 10.
    std::vector<View> sample;
    // Of 200 views, sizes above 10 leave every tenth, 20 in all, so the reference's row shows a
    // smaller view count than ours.
    for (std::size_t i = 0; i<views.size(); i += size> 10 ? 10 : 1) sample.push_back(views[i]);
    if (size <= 1000 && with_reference) {
      Reference reference(&targets);
      print("reference (ORB + BFMatcher), " + std::to_string(size) + " targets",
            measure(sample, reference));
    }
  }
  tracker_cost(set);
  extraction_cost(views);
  return 0;
}
