// Session settings of recognition from pictures: `recognizer` (a recognition service of the
// session's own), `recognition` ("scripted", the default, or
// "vision": the sample camera's picture goes to the recognition service named by the cloud
// settings' `recognition_service_url`), `camera_fov` (the camera's vertical field of view
// in degrees, for the tracked target's pose), `camera_intrinsics` (the camera's calibrated
// [fx, fy, cx, cy] in pixels of its pictures, in place of the field of view) and
// `recognition_timeout` (seconds a query may take before it counts as timed out, 3 by
// default).
#include "engine/ar/session.h"
#include "engine/net/http_server.h"
#include "engine/net/request_service.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/vision/marker_recognizer.h"
#include "engine/vision/recognition_service.h"
#include "engine/vision/vision_backend.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

constexpr const char* kServiceUrlSetting = "recognition_service_url";
constexpr const char* kOwnServiceUrl = "recognizer_url";

// `recognizer`: a targets file whose recognition service this session starts on 127.0.0.1
// for itself (features made in memory, no index file written); `recognition: "vision"` then
// asks it instead of the cloud settings' address.
const SettingRegistrar kRecognizer{{
    .name = "recognizer",
    .type = FieldType::Text,
    .order = 8,
    .check = {},
    .apply = [](Session& s, const Json& v) -> Status {
      const std::filesystem::path file = s.script().resolve(v.get<std::string>());
      auto database = engine::TargetDatabase::load(file);
      if (!database) return Error{database.error()};
      auto recognizer = engine::MarkerRecognizer::build(database.value());
      if (!recognizer) return Error{file.string() + ": " + recognizer.error()};
      auto service = std::make_shared<engine::RecognitionService>(
          std::make_shared<const engine::MarkerRecognizer>(std::move(recognizer.value())),
          std::move(database.value()));
      auto server = engine::HttpServer::start(service, 0, engine::RecognitionService::limits());
      if (!server) return Error{server.error()};
      s.stash()[kOwnServiceUrl] = (*server)->url("");
      s.stash()["recognizer"] = std::shared_ptr<engine::HttpServer>(std::move(server.value()));
      return {};
    },
}};

const SettingRegistrar kRecognition{{
    .name = "recognition",
    .type = FieldType::Text,
    .order = 10,  // before `targets`, which fills the backend's database
    .check = [](Session&, const Json& v) -> Status {
      const std::string kind = v.get<std::string>();
      if (kind != "scripted" && kind != "vision")
        return Error{"'" + kind + "' is not \"scripted\" or \"vision\""};
      return {};
    },
    .apply = [](Session& s, const Json& v) -> Status {
      if (v.get<std::string>() == "scripted") return {};
      engine::World& world = s.world();
      engine::CameraPictures camera{
          [&world] { return engine::FrameRenderer::of(world).camera_feed().picture(); },
          [&world] { return engine::FrameRenderer::of(world).camera_feed().version(); }};
      engine::VisionSettings settings;
      settings.service_url = [&s] {
        if (auto own = s.stash().find(kOwnServiceUrl); own != s.stash().end())
          return std::any_cast<std::string>(own->second);
        return s.ar().setting(kServiceUrlSetting).value_or("");
      };
      if (auto fov = s.stash().find("camera_fov"); fov != s.stash().end())
        settings.vertical_fov = std::any_cast<float>(fov->second);
      if (auto k = s.stash().find("camera_intrinsics"); k != s.stash().end())
        settings.lens = std::any_cast<engine::CameraLens>(k->second);
      if (auto timeout = s.stash().find("recognition_timeout"); timeout != s.stash().end())
        settings.request_timeout = std::any_cast<double>(timeout->second);
      s.ar().set_backend(std::make_unique<engine::VisionArBackend>(
          world.service<engine::RequestService>().client(), std::move(camera),
          std::move(settings)));
      return {};
    },
}};

const SettingRegistrar kCameraFov{{
    .name = "camera_fov",
    .type = FieldType::Number,
    .order = 5,  // read by `recognition`
    .check = [](Session& s, const Json& v) -> Status {
      double fov = v.get<double>();
      if (fov < 10 || fov > 170) return Error{"must be 10 to 170 degrees"};
      s.stash()["camera_fov"] = static_cast<float>(fov);
      return {};
    },
    .apply = [](Session&, const Json&) -> Status { return {}; },
}};

const SettingRegistrar kCameraIntrinsics{{
    .name = "camera_intrinsics",
    .type = FieldType::Array,
    .order = 5,  // read by `recognition`
    .check = [](Session& s, const Json& v) -> Status {
      if (!v.is_array() || v.size() != 4) return Error{"expected [fx, fy, cx, cy] in pixels"};
      for (const Json& n : v)
        if (!n.is_number()) return Error{"expected [fx, fy, cx, cy] in pixels"};
      // The pictures' size is filled in as they come.
      engine::CameraLens k{v[0].get<float>(), v[1].get<float>(), v[2].get<float>(),
                           v[3].get<float>()};
      if (!(k.fx > 0 && k.fy > 0)) return Error{"the focal lengths must be above 0"};
      s.stash()["camera_intrinsics"] = k;
      return {};
    },
    .apply = [](Session&, const Json&) -> Status { return {}; },
}};

const SettingRegistrar kRecognitionTimeout{{
    .name = "recognition_timeout",
    .type = FieldType::Number,
    .order = 5,  // read by `recognition`
    .check = [](Session& s, const Json& v) -> Status {
      double seconds = v.get<double>();
      if (seconds <= 0 || seconds > 60) return Error{"must be above 0 and at most 60 seconds"};
      s.stash()["recognition_timeout"] = seconds;
      return {};
    },
    .apply = [](Session&, const Json&) -> Status { return {}; },
}};

}  // namespace
}  // namespace qel::runner
