// make_vision_set OUT --photos DIR --markers DIR [--views N] [--empty M] [--tilt DEGREES] [--seed
// S] make_vision_set --texture-markers PHOTOS MARKERS   (how samples/markers were made)
//
// Writes a recognition test set into OUT: targets.json with the target pictures (photos of
// DIR and the marker pictures), views/*.jpg (640x480 camera views) and truth.json naming
// the target each view shows (or null) with its four corners in the view.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/image/codec.h"

namespace fs = std::filesystem;

namespace {

// Camera view size in pixels. random_pose scales and fits its pictures to this frame and the
// random backgrounds fill it; marker_frames has its own 540x960 size and does not use it.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Photographs that become targets, and those that only ever appear as background or as
// the content of views without a target.
const char* const kTargetPhotos[] = {"astronaut.png", "chelsea.png",         "coffee.png",
                                     "rocket.jpg",    "motorcycle_left.png", "camera.png"};
// Keep these apart from kTargetPhotos: the views without a target are built from this list alone,
// so a photo in both lists would show a target in a view whose truth entry says null.
const char* const kBackgroundPhotos[] = {
    "grass.png", "gravel.png", "brick.png", "hubble_deep_field.jpg",
    "moon.png",  "coins.png",  "page.png",  "text.png"};
// The detail printed into the sample markers (make_vision_set --texture-markers), one each.
const char* const kMarkerTextures[] = {"ihc.png", "retina.jpg", "cell.png"};

// The first Mat is only a header over the image's own pixels, and the const_cast is there because
// that constructor takes a non-const pointer. cvtColor reads from it and writes into a freshly
// allocated Mat, so the result does not depend on `image` staying alive. Channels stay in RGB
// order throughout this tool, not OpenCV's usual BGR.
cv::Mat to_mat(const engine::Image& image) {
  cv::Mat rgba(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.rgba.data()));
  cv::Mat rgb;
  cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
  return rgb;
}

// Expects 8-bit RGB. The conversion writes straight into image.rgba through a Mat header; this
// works because the header already has the size and type cvtColor produces. With any other size or
// type OpenCV would allocate a new buffer and leave the image unfilled. Alpha comes out as 255.
engine::Image to_image(const cv::Mat& rgb) {
  engine::Image image(rgb.cols, rgb.rows);
  cv::Mat rgba(image.height, image.width, CV_8UC4, image.rgba.data());
  cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
  return image;
}

// Reports a failure on stderr itself, so callers only have to stop; `out` is left as it was in
// that case.
bool load(const fs::path& file, cv::Mat& out) {
  auto image = engine::load_image(file);
  if (!image) {
    std::fprintf(stderr, "make_vision_set: %s\n", image.error().c_str());
    return false;
  }
  out = to_mat(image.value());
  return true;
}

// A random part of `photo`, scaled to fill width x height.
cv::Mat random_fill(const cv::Mat& photo, int width, int height, std::mt19937& rng) {
  std::uniform_real_distribution<double> part(0.5, 1.0);
  double aspect = static_cast<double>(width) / height;
  // The crop starts from 50 to 100 % of the photo's height, takes the width that suits the wanted
  // aspect, then cuts the height again if the photo was too narrow. For 640x480 out of a 512x512
  // photo with a factor of 0.5: h = 256, w = 341, then h = 255.
  int h = static_cast<int>(photo.rows * part(rng));
  int w = std::min(photo.cols, static_cast<int>(h * aspect));
  h = std::min(h, static_cast<int>(w / aspect));
  // Both ends of these ranges are included, so the largest offset puts the crop exactly against
  // the photo's right or bottom edge.
  std::uniform_int_distribution<int> x(0, photo.cols - w), y(0, photo.rows - h);
  cv::Mat out;
  cv::resize(photo(cv::Rect(x(rng), y(rng), w, h)), out, cv::Size(width, height), 0, 0,
             cv::INTER_AREA);
  return out;
}

// Where a w x h picture lands when its plane is tilted by up to `max_tilt` degrees, turned
// in-plane and scaled so its larger side spans `cover` of the frame's height.
std::vector<cv::Point2f> random_pose(float w, float h, double max_tilt, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double pi = std::acos(-1.0);
  for (;;) {
    // The square root favours strong tilts: with max_tilt 50, a draw of 0.25 already gives 25
    // degrees, so only a quarter of the draws fall below half the maximum.
    double tilt = max_tilt * std::sqrt(unit(rng)) * pi / 180;
    double axis = unit(rng) * 2 * pi;
    double turn = (unit(rng) * 60 - 30) * pi / 180;
    double cover = 0.25 + 0.75 * unit(rng);
    // Rotation: turn about z, then tilt about an in-plane axis (Rodrigues).
    cv::Mat r_turn, r_tilt;
    cv::Rodrigues(cv::Vec3d(0, 0, turn), r_turn);
    cv::Rodrigues(cv::Vec3d(std::cos(axis) * tilt, std::sin(axis) * tilt, 0), r_tilt);
    cv::Mat r = r_tilt * r_turn;
    double focal = 600;
    double side = std::max(w, h);
    // The distance at which an untilted picture gets the wanted size. With side 480 and cover 0.5
    // it is 600 * 480 / 240 = 1200, and 600 * 480 / 1200 gives 240 pixels, half the frame's
    // height. Even at cover 1 the distance is 1.25 sides, more than the 0.71 sides a corner can
    // come forward, so z below stays positive.
    double distance = focal * side / (cover * kHeight);
    std::vector<cv::Point2f> quad;
    float minx = 1e9f, miny = 1e9f, maxx = -1e9f, maxy = -1e9f;
    // Corners go top-left, top-right, bottom-right, bottom-left. The callers' `box` lists the
    // picture's corners in the same order, and the homography and the corners in truth.json depend
    // on that match.
    for (cv::Point2d c : {cv::Point2d(-w / 2, -h / 2), cv::Point2d(w / 2, -h / 2),
                          cv::Point2d(w / 2, h / 2), cv::Point2d(-w / 2, h / 2)}) {
      cv::Mat p = r * (cv::Mat_<double>(3, 1) << c.x, c.y, 0);
      double z = p.at<double>(2) + distance;
      cv::Point2f q(static_cast<float>(focal * p.at<double>(0) / z),
                    static_cast<float>(focal * p.at<double>(1) / z));
      quad.push_back(q);
      minx = std::min(minx, q.x), maxx = std::max(maxx, q.x);
      miny = std::min(miny, q.y), maxy = std::max(maxy, q.y);
    }
    // A pose too big for the frame is thrown away and everything is drawn again, so large covers
    // come out somewhat less often than small ones. The 4 pixels are a margin of 2 on each side,
    // which also keeps the lower bound of the shift ranges below from passing the upper one.
    if (maxx - minx > kWidth - 4 || maxy - miny > kHeight - 4) continue;  // does not fit
    std::uniform_real_distribution<float> ox(2 - minx, kWidth - 2 - maxx),
        oy(2 - miny, kHeight - 2 - maxy);
    cv::Point2f shift(ox(rng), oy(rng));
    for (auto& q : quad) q += shift;
    return quad;
  }
}

// Blur, noise and a change of light over the whole view, as a camera adds them.
void camera_effects(cv::Mat& view, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  double sigma = 1.5 * unit(rng);
  // A sigma of 0.3 or less would hardly change a pixel, so the blur is skipped; the empty Size
  // lets OpenCV choose the kernel from sigma.
  if (sigma > 0.3) cv::GaussianBlur(view, view, cv::Size(0, 0), sigma);
  double gain = 0.6 + 0.7 * unit(rng);
  double offset = -25 + 50 * unit(rng);
  // The type stays 8-bit, so results are clamped to 0..255: with gain 1.3 and offset 25 a value of
  // 200 becomes 255, and that highlight detail is lost as in an overexposed picture.
  view.convertTo(view, -1, gain, offset);
  // Noise has negative values, so it is made and added in signed 16-bit; the conversion back to
  // 8-bit clamps, turning 250 + 10 into 255 instead of wrapping round.
  cv::Mat noise(view.size(), CV_16SC3);
  cv::randn(noise, 0, 6 * unit(rng));
  cv::Mat wide;
  view.convertTo(wide, CV_16SC3);
  wide += noise;
  wide.convertTo(view, CV_8UC3);
}

}  // namespace

// Prints a photo's detail into each marker picture (multiplied in, so the marker keeps its
// colours and motif), giving a flat design the corners recognition needs. The markers are
// replaced all together or not at all: every picture is made and written beside its marker
// under a hidden name first, and only then renamed over it.
int texture_markers(const fs::path& photos, const fs::path& markers) {
  std::vector<fs::path> files;
  std::error_code listed;
  // With the error code given, a folder that cannot be opened yields an empty loop instead of an
  // exception, and the message follows below.
  for (const auto& entry : fs::directory_iterator(markers, listed))
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  if (listed) {
    std::fprintf(stderr, "make_vision_set: the markers folder %s: %s\n", markers.string().c_str(),
                 listed.message().c_str());
    return 1;
  }
  // Directory order is unspecified. Sorting fixes which marker gets which texture, since the
  // texture is chosen by index; with three textures the fourth marker takes the first one again.
  std::sort(files.begin(), files.end());
  constexpr int kSide = 480;
  std::vector<engine::Bytes> textured;
  for (std::size_t i = 0; i < files.size(); ++i) {
    cv::Mat motif, photo;
    if (!load(files[i], motif) ||
        !load(photos / kMarkerTextures[i % std::size(kMarkerTextures)], photo))
      return 1;
    // The motif is stretched to a square whatever its shape, while the photo below is cropped to
    // its central square first and so keeps its proportions.
    cv::resize(motif, motif, cv::Size(kSide, kSide), 0, 0, cv::INTER_CUBIC);
    int side = std::min(photo.cols, photo.rows);
    cv::Mat detail;
    cv::resize(photo(cv::Rect((photo.cols - side) / 2, (photo.rows - side) / 2, side, side)),
               detail, cv::Size(kSide, kSide), 0, 0, cv::INTER_AREA);
    cv::cvtColor(detail, detail, cv::COLOR_RGB2GRAY);
    // Spreads the greys over the whole range, so that a flat, low-contrast photo still gives
    // strong detail.
    cv::equalizeHist(detail, detail);
    cv::Mat light;
    // Maps grey 0..255 to a factor of 0.4..1.0. A motif value of 200 thus ends between 80 and 200:
    // the detail only darkens, and no channel can overflow. The marker file is both input and
    // output, so another run multiplies the detail into the already textured picture.
    detail.convertTo(light, CV_32F, 0.6 / 255, 0.4);
    cv::Mat lit;
    motif.convertTo(lit, CV_32FC3);
    std::vector<cv::Mat> channels;
    cv::split(lit, channels);
    // One factor for all three channels keeps their ratio, and with it the hue. The product needs
    // single-channel Mats of equal size and type, hence the split and the float conversion.
    for (auto& c : channels) c = c.mul(light);
    cv::merge(channels, lit);
    lit.convertTo(motif, CV_8UC3);
    auto png = engine::encode_png(to_image(motif));
    if (!png) {
      std::fprintf(stderr, "make_vision_set: %s: %s\n", files[i].string().c_str(),
                   png.error().c_str());
      return 1;
    }
    // The encoded pictures wait in memory, so a marker that cannot be read or encoded ends the run
    // before anything is written to the folder.
    textured.push_back(std::move(png.value()));
  }
  std::vector<fs::path> temporary;
  // Captures the list by reference, so it covers whatever has been added by the time it is called.
  // Names already renamed no longer exist, and removing them does nothing.
  auto remove_temporary = [&temporary] {
    std::error_code ignored;
    for (const fs::path& t : temporary) fs::remove(t, ignored);
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The same folder keeps the later rename within one file system, and the .new ending keeps a
    // leftover out of the .png search above. The name is listed before the write, so a failed
    // write is cleaned up too.
    temporary.push_back(files[i].parent_path() / ("." + files[i].filename().string() + ".new"));
    if (auto s = engine::write_file_atomic(temporary.back(), textured[i]); !s) {
      std::fprintf(stderr, "make_vision_set: %s\n", s.error().c_str());
      remove_temporary();
      return 1;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code ec;
    fs::rename(temporary[i], files[i], ec);
    if (ec) {
      std::fprintf(stderr, "make_vision_set: cannot put %s in place: %s\n",
                   files[i].string().c_str(), ec.message().c_str());
      remove_temporary();
      return 1;
    }
    std::printf("make_vision_set: textured %s\n", files[i].string().c_str());
  }
  return 0;
}

// Frames of a printed marker moving in perspective over a brick wall (540x960 portrait, as
// a phone held upright films), for a movie-file camera: OUT/000.png ...
int marker_frames(const fs::path& photos, const fs::path& marker_file, const fs::path& out,
                  int count) {
  cv::Mat marker, wall;
  if (!load(marker_file, marker) || !load(photos / "brick.png", wall)) return 1;
  fs::create_directories(out);
  cv::resize(wall, wall, cv::Size(540, 960));
  const double pi = std::acos(-1.0);
  const float w = static_cast<float>(marker.cols), h = static_cast<float>(marker.rows);
  for (int i = 0; i < count; ++i) {
    // i never reaches count, so the last frame is one step short of the first and the loop has no
    // doubled frame. With count 120, frame 30 has t = pi/2: tilt 35 degrees, turn 0, centre at x =
    // 330, y = 480.
    double t = 2 * pi * i / count;  // one loop of the movie: back where it started
    double tilt = 35 * std::sin(t) * pi / 180, turn = 15 * std::sin(2 * t) * pi / 180;
    cv::Mat r_turn, r_tilt;
    cv::Rodrigues(cv::Vec3d(0, 0, turn), r_turn);
    cv::Rodrigues(cv::Vec3d(tilt, 0.5 * tilt, 0), r_tilt);
    cv::Mat r = r_tilt * r_turn;
    // The focal length gives a 60 degree view over the 960 pixel height, about 831. The distance
    // then makes a marker seen straight on 340 pixels wide, whatever its picture size.
    const double focal = 960 / (2 * std::tan(30 * pi / 180)), distance = focal * w / 340;
    std::vector<cv::Point2f> quad;
    for (cv::Point2d c : {cv::Point2d(-w / 2, -h / 2), cv::Point2d(w / 2, -h / 2),
                          cv::Point2d(w / 2, h / 2), cv::Point2d(-w / 2, h / 2)}) {
      cv::Mat p = r * (cv::Mat_<double>(3, 1) << c.x, c.y, 0);
      double z = p.at<double>(2) + distance;
      quad.emplace_back(static_cast<float>(270 + 60 * std::sin(t) + focal * p.at<double>(0) / z),
                        static_cast<float>(480 + 80 * std::cos(t) + focal * p.at<double>(1) / z));
    }
    std::vector<cv::Point2f> box = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    cv::Mat homography = cv::getPerspectiveTransform(box, quad), warped, mask;
    cv::Mat view = wall.clone();
    cv::warpPerspective(marker, warped, homography, view.size());
    // A white picture warped the same way marks where the marker lands. Nearest-neighbour keeps
    // the mask at 0 or 255, and copyTo then leaves the wall alone where the warped picture is
    // merely black border.
    cv::warpPerspective(cv::Mat(marker.size(), CV_8U, cv::Scalar(255)), mask, homography,
                        view.size(), cv::INTER_NEAREST);
    warped.copyTo(view, mask);
    char name[16];
    std::snprintf(name, sizeof name, "%03d.png", i);
    if (auto s = engine::save_png(to_image(view), out / name, 1); !s) {
      std::fprintf(stderr, "make_vision_set: %s\n", s.error().c_str());
      return 1;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  // The two special modes are recognised by their exact argument count and must be tested before
  // argv[1] is taken as the output folder.
  if (argc == 6 && std::string(argv[1]) == "--marker-frames")
    return marker_frames(argv[2], argv[3], argv[4], std::stoi(argv[5]));
  if (argc == 4 && std::string(argv[1]) == "--texture-markers")
    return texture_markers(argv[2], argv[3]);
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: make_vision_set OUT --photos DIR --markers DIR [--views N] "
                 "[--empty M] [--tilt DEGREES] [--seed S]\n");
    return 2;
  }
  fs::path out = argv[1], photos, markers;
  int views = 6, empty = 30;
  double max_tilt = 50;
  unsigned seed = 1;
  // Options come in name and value pairs after OUT; a repeated option overrides the earlier one.
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--photos")
      photos = argv[i + 1];
    else if (a == "--markers")
      markers = argv[i + 1];
    else if (a == "--views")
      views = std::stoi(argv[i + 1]);
    else if (a == "--empty")
      empty = std::stoi(argv[i + 1]);
    else if (a == "--tilt")
      max_tilt = std::stod(argv[i + 1]);
    else if (a == "--seed")
      seed = static_cast<unsigned>(std::stoul(argv[i + 1]));
    else {
      std::fprintf(stderr, "make_vision_set: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // One generator feeds every random choice in sequence, which makes a set repeatable from its
  // seed. Adding, removing or reordering a draw changes all the views after it.
  std::mt19937 rng(seed);
  fs::create_directories(out / "targets");
  fs::create_directories(out / "views");

  struct Target {
    std::string name;
    cv::Mat picture;
  };
  std::vector<Target> targets;
  for (const char* file : kTargetPhotos) {
    cv::Mat photo;
    if (!load(photos / file, photo)) return 1;
    // Printed at most 480 px on its longer side, as target pictures are uploaded.
    double s = 480.0 / std::max(photo.cols, photo.rows);
    // Only shrinks: a 512x512 photo gets s = 0.9375 and becomes 480x480, while a smaller one stays
    // as it is. The empty Size makes resize work from the two scales.
    if (s < 1) cv::resize(photo, photo, cv::Size(), s, s, cv::INTER_AREA);
    targets.push_back({fs::path(file).stem().string(), photo});
  }
  if (!markers.empty())
    for (const auto& entry : fs::directory_iterator(markers)) {
      if (entry.path().extension() != ".png") continue;
      cv::Mat picture;
      if (!load(entry.path(), picture)) return 1;
      targets.push_back({entry.path().stem().string(), picture});
    }
  // Markers arrive in directory order, which is unspecified. Without the sort the same seed could
  // hand the random draws to different targets.
  std::sort(targets.begin(), targets.end(),
            [](const Target& a, const Target& b) { return a.name < b.name; });
  std::vector<cv::Mat> backgrounds;
  for (const char* file : kBackgroundPhotos) {
    cv::Mat photo;
    if (!load(photos / file, photo)) return 1;
    backgrounds.push_back(photo);
  }

  nlohmann::json list = nlohmann::json::array();
  for (const Target& t : targets) {
    std::string file = "targets/" + t.name + ".png";
    if (auto s = engine::save_png(to_image(t.picture), out / file); !s) {
      std::fprintf(stderr, "make_vision_set: %s\n", s.error().c_str());
      return 1;
    }
    list.push_back(
        {{"name", t.name}, {"picture", file}, {"metadata", "name:" + t.name + ",type:3d"}});
  }

  nlohmann::json truth = nlohmann::json::array();
  int counter = 0;
  // Shared by both loops below, so `counter` numbers their views in one run and ends as the total
  // printed. The truth entry is added only after the picture was saved, with its file name put in
  // here.
  auto write_view = [&](const cv::Mat& view, const nlohmann::json& entry) {
    char name[32];
    std::snprintf(name, sizeof name, "views/%03d.jpg", counter++);
    if (auto s = engine::save_jpeg(to_image(view), out / name, 85); !s) {
      std::fprintf(stderr, "make_vision_set: %s\n", s.error().c_str());
      return false;
    }
    nlohmann::json e = entry;
    e["file"] = name;
    truth.push_back(e);
    return true;
  };
  std::uniform_int_distribution<std::size_t> pick_background(0, backgrounds.size() - 1);
  std::uniform_real_distribution<double> unit(0, 1);

  for (const Target& t : targets) {
    for (int v = 0; v < views; ++v) {
      cv::Mat view = random_fill(backgrounds[pick_background(rng)], kWidth, kHeight, rng);
      // Copying a Mat shares its pixels. Without the clone each view's covering patch would stay
      // in the target, and later views would show less and less of it.
      cv::Mat picture = t.picture.clone();
      // A fifth of the target hidden behind a piece of another photo.
      double cover = 0.2 * picture.cols * picture.rows;
      double aspect = 0.5 + unit(rng);
      // Width and height come from the area and the aspect: a 480x480 target gives an area of
      // 46080, and with aspect 1 a patch of 214x215. The limits keep the patch inside long, narrow
      // pictures.
      int ow = std::min(picture.cols, static_cast<int>(std::sqrt(cover * aspect)));
      int oh = std::min(picture.rows, static_cast<int>(cover / ow));
      int ox = static_cast<int>(unit(rng) * (picture.cols - ow));
      int oy = static_cast<int>(unit(rng) * (picture.rows - oh));
      // The patch has the size and type of the region it is copied to, so copyTo writes into the
      // picture itself.
      random_fill(backgrounds[pick_background(rng)], ow, oh, rng)
          .copyTo(picture(cv::Rect(ox, oy, ow, oh)));

      float w = static_cast<float>(picture.cols), h = static_cast<float>(picture.rows);
      std::vector<cv::Point2f> quad = random_pose(w, h, max_tilt, rng);
      std::vector<cv::Point2f> box = {{0, 0}, {w, 0}, {w, h}, {0, h}};
      cv::Mat homography = cv::getPerspectiveTransform(box, quad);
      cv::Mat warped, mask;
      cv::warpPerspective(picture, warped, homography, view.size(), cv::INTER_LINEAR);
      cv::warpPerspective(cv::Mat(picture.size(), CV_8U, cv::Scalar(255)), mask, homography,
                          view.size(), cv::INTER_NEAREST);
      warped.copyTo(view, mask);
      // Applied after the target is in place, so target and background share the same blur, light
      // and noise. No pixel moves, so the corners stay valid.
      camera_effects(view, rng);
      nlohmann::json corners = nlohmann::json::array();
      // Two numbers in braces become a JSON array [x, y], one per corner, in the order random_pose
      // returned them.
      for (const auto& q : quad) corners.push_back({q.x, q.y});
      if (!write_view(view, {{"target", t.name}, {"corners", corners}})) return 1;
    }
  }
  // Built like the views above, so that the warped rectangle alone does not give a target away.
  // Both photos come from the background list and may be the same one.
  for (int v = 0; v < empty; ++v) {
    // Photos that are no target, also seen in perspective over another.
    cv::Mat view = random_fill(backgrounds[pick_background(rng)], kWidth, kHeight, rng);
    cv::Mat other = random_fill(backgrounds[pick_background(rng)], 360, 270, rng);
    std::vector<cv::Point2f> quad = random_pose(360, 270, max_tilt, rng);
    std::vector<cv::Point2f> box = {{0, 0}, {360, 0}, {360, 270}, {0, 270}};
    cv::Mat homography = cv::getPerspectiveTransform(box, quad), warped, mask;
    cv::warpPerspective(other, warped, homography, view.size());
    cv::warpPerspective(cv::Mat(other.size(), CV_8U, cv::Scalar(255)), mask, homography,
                        view.size(), cv::INTER_NEAREST);
    warped.copyTo(view, mask);
    camera_effects(view, rng);
    if (!write_view(view, {{"target", nullptr}})) return 1;
  }

  // A braced pair that starts with a string becomes an object, so each file holds one object with
  // a single list under its key.
  std::ofstream(out / "targets.json") << nlohmann::json{{"targets", list}}.dump(1) << "\n";
  std::ofstream(out / "truth.json") << nlohmann::json{{"views", truth}}.dump(1) << "\n";
  std::printf("make_vision_set: %zu targets, %d views in %s\n", targets.size(), counter,
              out.string().c_str());
  return 0;
}
