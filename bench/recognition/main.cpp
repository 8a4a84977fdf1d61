// Recognition and tracking cost and quality on the recognition test set; see README.md.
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
#include <string>
#include <vector>

#include "engine/image/codec.h"
#include "engine/vision/marker_recognizer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct View {
  engine::Image picture;
  std::string target;  // empty: no target
  std::vector<engine::PicturePoint> corners;
};

struct Answer {
  std::string name;  // empty: no match
  engine::TargetCorners corners{};
};

struct Figures {
  double median_ms = 0, p90_ms = 0, rate = 0, false_rate = 0, corner_px = 0;
};

Figures measure(const std::vector<View>& views,
                const std::function<Answer(const engine::Image&)>& query) {
  std::vector<double> ms;
  int shown = 0, hit = 0, empty = 0, wrong = 0;
  std::vector<float> errors;
  std::map<std::string, std::pair<int, int>> per_target;  // hits, views
  for (const View& v : views) {
    auto start = Clock::now();
    Answer a = query(v.picture);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (v.target.empty()) {
      ++empty;
      if (!a.name.empty()) ++wrong;
      continue;
    }
    ++shown;
    ++per_target[v.target].second;
    if (a.name.empty()) continue;
    if (a.name != v.target) {
      ++wrong;
      continue;
    }
    ++hit;
    ++per_target[v.target].first;
    float worst = 0;
    for (int i = 0; i < 4; ++i)
      worst = std::max(
          worst, std::hypot(a.corners[i].x - v.corners[i].x, a.corners[i].y - v.corners[i].y));
    errors.push_back(worst);
  }
  if (std::getenv("QEL_BENCH_PER_TARGET"))
    for (const auto& [name, counts] : per_target)
      std::printf("  %-20s %d of %d\n", name.c_str(), counts.first, counts.second);
  std::sort(ms.begin(), ms.end());
  std::sort(errors.begin(), errors.end());
  Figures f;
  f.median_ms = ms[ms.size() / 2];
  f.p90_ms = ms[ms.size() * 9 / 10];
  f.rate = shown ? static_cast<double>(hit) / shown : 0;
  f.false_rate = static_cast<double>(wrong) / views.size();
  f.corner_px = errors.empty() ? 0 : errors[errors.size() / 2];
  return f;
}

void print(const char* what, const Figures& f) {
  std::printf(
      "%-40s median %7.2f ms  p90 %7.2f ms  top-1 %5.1f %%  false %4.2f %%  corner %5.2f px\n",
      what, f.median_ms, f.p90_ms, 100 * f.rate, 100 * f.false_rate, f.corner_px);
}

}  // namespace

int main(int argc, char** argv) {
  // Figures are per core: OpenCV's own worker threads would only spin on it.
  cv::setNumThreads(1);
  fs::path set = argc > 1 ? fs::path(argv[1]) : fs::path(QEL_BINARY_DIR) / "vision-bench-set";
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
  auto recognizer = engine::MarkerRecognizer::build(db.value());
  if (!recognizer) {
    std::fprintf(stderr, "%s\n", recognizer.error().c_str());
    return 1;
  }
  print("MarkerRecognizer", measure(views, [&](const engine::Image& p) {
          Answer a;
          if (auto m = recognizer->recognize(p)) {
            a.name = m->name;
            a.corners = m->corners;
          }
          return a;
        }));
  return 0;
}
