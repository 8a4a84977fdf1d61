// The tracked pose placing the scene's camera: a printed marker seen at known poses by a
// camera with a known lens, recognised by a recognition service on 127.0.0.1 and followed
// on the device; the scene's camera, placed by the pose and projecting through the lens cut
// to the portrait screen as the picture is, draws the target's paper where the picture
// shows the marker. On the scripted backend, which measures no pose, the frame is what it
// was without the pose camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "engine/ar/ar.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/image/codec.h"
#include "engine/net/http_server.h"
#include "engine/net/request_service.h"
#include "engine/scene_render/scene_render.h"
#include "engine/vision/recognition_service.h"
#include "engine/vision/vision_backend.h"

namespace engine {
namespace {

constexpr int kPictureWidth = 640, kPictureHeight = 480;
constexpr int kScreenWidth = 300, kScreenHeight = 360;  // portrait: the picture's sides are cut
// Not centred, so that the lens's principal point matters.
const CameraLens kLens{560, 560, 330, 230, kPictureWidth, kPictureHeight};

struct KnownPose {
  cv::Vec3d rotation;  // Rodrigues vector, target to camera
  cv::Vec3d translation;
};
const KnownPose kFirst{{0.5, 0.2, 0.1}, {0.1, -0.05, 2.2}};
const KnownPose kSecond{{-0.35, -0.3, 0.25}, {-0.15, 0.1, 2.6}};

// The corners of a 1-unit-wide square target at `pose`, in the picture's pixels.
TargetCorners corners_at(const KnownPose& pose) {
  std::vector<cv::Point3f> square = {
      {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
  cv::Matx33d k(kLens.fx, 0, kLens.cx, 0, kLens.fy, kLens.cy, 0, 0, 1);
  std::vector<cv::Point2f> seen;
  cv::projectPoints(square, pose.rotation, pose.translation, k, cv::noArray(), seen);
  TargetCorners out;
  for (int i = 0; i < 4; ++i) out[i] = {seen[i].x, seen[i].y};
  return out;
}

// A grey wall with the printed marker at `pose` on it (none when absent).
std::shared_ptr<const Image> picture_at(const cv::Mat& marker, std::optional<KnownPose> pose) {
  cv::Mat view(kPictureHeight, kPictureWidth, CV_8UC4, cv::Scalar(110, 105, 100, 255));
  if (pose) {
    const TargetCorners c = corners_at(*pose);
    const float w = static_cast<float>(marker.cols), h = static_cast<float>(marker.rows);
    std::vector<cv::Point2f> from = {{0, 0}, {w, 0}, {w, h}, {0, h}}, to;
    for (const auto& p : c) to.push_back({p.x, p.y});
    cv::Mat homography = cv::getPerspectiveTransform(from, to), warped, mask;
    cv::warpPerspective(marker, warped, homography, view.size());
    cv::warpPerspective(cv::Mat(marker.size(), CV_8U, cv::Scalar(255)), mask, homography,
                        view.size());
    warped.copyTo(view, mask);
  }
  auto image = std::make_shared<Image>(kPictureWidth, kPictureHeight);
  std::memcpy(image->rgba.data(), view.data, image->rgba.size());
  return image;
}

class StillFeed : public CameraFeed {
 public:
  void show(std::shared_ptr<const Image> picture) {
    picture_ = std::move(picture);
    ++version_;
  }
  std::shared_ptr<const Image> picture() override { return picture_; }
  std::uint64_t version() const override { return version_; }

 private:
  std::shared_ptr<const Image> picture_;
  std::uint64_t version_ = 0;
};

// Where a point of the camera picture is shown on the screen (pixels, y down): the picture
// fills the screen's height and its sides are cut evenly.
PicturePoint on_screen(PicturePoint p) {
  const float scale = static_cast<float>(kScreenHeight) / kPictureHeight;
  const float cut = (kPictureWidth - kScreenWidth / scale) / 2;
  return {(p.x + 0.5f - cut) * scale, (p.y + 0.5f) * scale};
}

float distance(PicturePoint a, PicturePoint b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

bool green_at(const RenderTarget& screen, PicturePoint p) {
  const std::uint8_t* px =
      screen.color().pixel(static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y)));
  return px[1] > 200 && px[0] < 60 && px[2] < 60;
}

// The AR screen's arrangement: the camera above and behind the target at the origin, looking
// down at it; a green paper exactly the target's size lies on the target.
class PoseCameraTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    register_scene_render_components();
    register_ar_components();
  }

  void build(World& world, bool pose_camera) {
    device(world.context()).set_screen_size({kScreenWidth, kScreenHeight});
    world.use_fixed_step(1.0 / 30.0);
    FrameRenderer::of(world).set_camera_feed(feed);
    Node& eye = world.create("ARCamera");
    eye.set_local_position({0, 3.2f, -3.2f});
    eye.set_local_euler_angles({45, 0, 0});
    camera = &eye.add<ViewCamera>();
    camera->clear_mode = ClearMode::CameraPicture;
    Node& target_object = world.create("ImageTarget");
    target = &target_object.add<TrackedTarget>();
    target->begin_tracking("poster01");
    Node& paper = target_object.add_child("Paper");
    paper.set_local_scale({0.1f, 1, 0.1f});  // the 10-unit plane made 1 x 1
    auto& drawer = paper.add<MeshDrawer>();
    drawer.shape = MeshShape::Plane;
    drawer.color = {0, 1, 0, 1};
    drawer.lit = false;
    drawer.sides = FaceSides::Both;
    if (pose_camera) {
      placer = &eye.add<TargetPoseCamera>();
      placer->target = Ref<TrackedTarget>(target);
    }
  }

  cv::Mat marker() {
    auto image = load_image(QEL_SOURCE_DIR "/samples/markers/poster01.png");
    EXPECT_TRUE(image) << image.error();
    return cv::Mat(image->height, image->width, CV_8UC4, image->rgba.data()).clone();
  }

  std::shared_ptr<StillFeed> feed = std::make_shared<StillFeed>();
  ViewCamera* camera = nullptr;
  TrackedTarget* target = nullptr;
  TargetPoseCamera* placer = nullptr;
};

TEST_F(PoseCameraTest, ThePaperIsDrawnWhereThePictureShowsTheMarkerAtTwoPoses) {
  auto database = TargetDatabase::load(QEL_SOURCE_DIR "/samples/targets.json");
  ASSERT_TRUE(database) << database.error();
  auto recognizer = MarkerRecognizer::build(database.value());
  ASSERT_TRUE(recognizer) << recognizer.error();
  auto server =
      HttpServer::start(std::make_shared<RecognitionService>(
                            std::make_shared<const MarkerRecognizer>(std::move(recognizer.value())),
                            database.value()),
                        0, RecognitionService::limits());
  ASSERT_TRUE(server) << server.error();

  World world;
  build(world, true);
  const Vec3 home_position = camera->node().position();
  auto& requests = world.service<RequestService>();
  requests.set_lockstep(true);  // answers arrive in the frame after the question
  VisionSettings settings;
  settings.service_url = [url = (*server)->url("")] { return url; };
  settings.lens = kLens;
  CameraPictures pictures{[&world] { return FrameRenderer::of(world).camera_feed().picture(); },
                          [&world] { return FrameRenderer::of(world).camera_feed().version(); }};
  auto backend = std::make_unique<VisionArBackend>(requests.client(), std::move(pictures),
                                                   std::move(settings));
  VisionArBackend& vision = *backend;
  world.service<ArSession>().set_backend(std::move(backend));
  world.create("CloudRecognition").add<CloudRecognizer>();

  const cv::Mat printed = marker();
  feed->show(picture_at(printed, kFirst));
  for (int i = 0; i < 30 && !is_found_status(target->status()); ++i) world.step();
  ASSERT_TRUE(is_found_status(target->status())) << "recognised and followed";

  auto check = [&](const KnownPose& known, const char* which) {
    SCOPED_TRACE(which);
    ASSERT_TRUE(placer->placed());
    ASSERT_TRUE(camera->picture_lens());
    const auto seen = vision.followed_corners();
    ASSERT_TRUE(seen);
    const TargetCorners truth = corners_at(known);
    // The target's corners in the scene: the picture's top edge at +z, its face up.
    const Vec3 paper_corners[4] = {
        {-0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}, {0.5f, 0, -0.5f}, {-0.5f, 0, -0.5f}};
    PicturePoint centre{0, 0};
    for (int i = 0; i < 4; ++i) {
      const Vec3 p = camera->world_to_screen_point(paper_corners[i]);
      const PicturePoint drawn{p.x, static_cast<float>(kScreenHeight) - p.y};
      EXPECT_LE(distance(drawn, on_screen((*seen)[i])), 2.0f) << "corner " << i;
      EXPECT_LE(distance(drawn, on_screen(truth[i])), 4.0f) << "corner " << i;
      // And back: a touch there points at that corner of the paper.
      const ViewRay ray = camera->screen_point_to_ray({p.x, p.y});
      const Vec3 hit = ray.at(-ray.origin.y / ray.direction.y);
      EXPECT_LE((hit - paper_corners[i]).length(), 0.01f) << "corner " << i;
      centre = {centre.x + on_screen(truth[i]).x / 4, centre.y + on_screen(truth[i]).y / 4};
    }
    // The drawn frame: green inside the marker's outline, the wall outside it.
    world.step();
    const RenderTarget& screen = FrameRenderer::of(world).screen();
    EXPECT_TRUE(green_at(screen, centre));
    for (int i = 0; i < 4; ++i) {
      const PicturePoint c = on_screen(truth[i]);
      const PicturePoint inside{centre.x + (c.x - centre.x) * 0.9f,
                                centre.y + (c.y - centre.y) * 0.9f};
      const PicturePoint outside{centre.x + (c.x - centre.x) * 1.1f,
                                 centre.y + (c.y - centre.y) * 1.1f};
      EXPECT_TRUE(green_at(screen, inside)) << "inside corner " << i;
      EXPECT_FALSE(green_at(screen, outside)) << "outside corner " << i;
    }
  };
  check(kFirst, "first pose");

  // The marker moves to the second pose over half a second; the device follows it.
  for (int i = 1; i <= 15; ++i) {
    const double f = i / 15.0;
    feed->show(
        picture_at(printed, KnownPose{kFirst.rotation * (1 - f) + kSecond.rotation * f,
                                      kFirst.translation * (1 - f) + kSecond.translation * f}));
    world.step();
  }
  check(kSecond, "second pose");

  // Gone from view: the camera is back where the screen put it, on its field of view.
  feed->show(picture_at(printed, std::nullopt));
  world.step();
  world.step();
  EXPECT_FALSE(is_found_status(target->status()));
  EXPECT_FALSE(placer->placed());
  EXPECT_FALSE(camera->picture_lens());
  EXPECT_NEAR(distance({camera->node().position().x, camera->node().position().z},
                       {home_position.x, home_position.z}),
              0, 1e-5);
  EXPECT_NEAR(camera->node().position().y, home_position.y, 1e-5);
}

TEST_F(PoseCameraTest, OnTheScriptedBackendTheFrameIsAsWithoutThePoseCamera) {
  const cv::Mat printed = marker();
  feed->show(picture_at(printed, kFirst));
  auto draw = [&](bool pose_camera) {
    World world;
    build(world, pose_camera);
    world.service<ArSession>().scripted()->show_target("poster01");
    world.step();
    world.step();
    EXPECT_TRUE(is_found_status(target->status()));
    if (placer) {
      EXPECT_FALSE(placer->placed()) << "no pose to place by";
    }
    return FrameRenderer::of(world).screen().color();
  };
  const Image without = draw(false);
  const Image with = draw(true);
  EXPECT_EQ(with.rgba, without.rgba);
}

}  // namespace
}  // namespace engine
