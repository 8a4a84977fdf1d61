// What the screen shows, in sessions: the drawing service with the AR camera's picture (the
// scripted camera's targets in view laid on a sample table), the `screenshot` step and
// `--screenshots SECONDS`, and the trace of captures (`file.write`), runner pictures
// (`screenshot`), camera fields of view (`camera.fov`) and the XR device (`xr.device`).
//
// Headless sessions draw only the frames that are captured: the picture depends on nothing
// but the state of that frame, and the rest of the session runs at full speed. The
// application's captures are written in lockstep, so their file appears in the trace exactly
// one frame after the frame that drew it.
#include <any>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ar/scripted.h"
#include "engine/ar/session.h"
#include "engine/core/log.h"
#include "engine/device/device.h"
#include "engine/image/codec.h"
#include "engine/scene_render/scene_render.h"
#include "engine/xr/xr.h"
#include "tools/qel/runner/downloads.h"
#include "tools/qel/runner/pictures.h"
#include "tools/qel/runner/probe.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

// A path for the trace: inside the data folder relative to it, so traces of sessions with a
// fresh temporary data folder compare equal.
std::string trace_path(const Session& s, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path relative = std::filesystem::relative(path, s.data_dir(), ec);
  if (!ec && !relative.empty() && *relative.begin() != "..") return relative.generic_string();
  return path.generic_string();
}

// The printed pictures of the targets in view, loaded once per file.
class TargetPictures {
 public:
  std::vector<std::shared_ptr<const engine::Image>> in_view(engine::ScriptedArBackend& camera) {
    std::vector<std::shared_ptr<const engine::Image>> out;
    for (const std::string& name : camera.targets_in_view()) {
      const engine::CloudTarget* target = camera.database().find(name);
      if (!target || target->picture.empty()) continue;
      auto [it, added] = cache_.try_emplace(target->picture.string());
      if (added) {
        engine::Result<engine::Image> loaded = engine::load_image(target->picture);
        if (loaded)
          it->second = std::make_shared<const engine::Image>(std::move(loaded.value()));
        else
          engine::log_warning("camera: the picture of target '", name, "': ", loaded.error());
      }
      if (it->second) out.push_back(it->second);
    }
    return out;
  }

 private:
  std::map<std::string, std::shared_ptr<const engine::Image>> cache_;
};

// zlib level 1: the runner's pictures are looked at, not shipped; level 3 takes nearly three
// times as long for a screen picture only 8 % smaller.
constexpr int kPictureLevel = 1;

// Encodes and writes the runner's pictures on a thread of its own, so the frame that takes
// a picture does not wait for zlib. Each file appears whole (written aside, then renamed).
// Failures are logged on the main thread: those known at the start of a frame, and every
// one left when the world ends, before the session closes its trace.
class PictureWriter : public engine::WorldService {
 public:
  explicit PictureWriter(engine::World&) : thread_([this] { run(); }) {}
  ~PictureWriter() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();  // the queue is emptied first: no picture asked for is dropped
    report_failures();
  }

  void submit(std::string name, engine::Image picture, std::filesystem::path file) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({std::move(name), std::move(picture), std::move(file)});
    }
    wake_.notify_one();
  }

  void report_failures() {
    std::vector<std::string> failures;
    {
      std::lock_guard lock(mutex_);
      failures.swap(failures_);
    }
    for (const std::string& text : failures) engine::log_error(text);
  }

 private:
  struct Job {
    std::string name;
    engine::Image picture;
    std::filesystem::path file;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      Status saved = engine::save_png(job.picture, job.file, kPictureLevel);
      lock.lock();
      if (!saved) failures_.push_back("screenshot '" + job.name + "': " + saved.error());
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<std::string> failures_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything it uses exists
};

struct Pictures {
  std::shared_ptr<engine::SampleCameraFeed> feed;
  TargetPictures targets;
  std::vector<std::string> wanted;  // runner pictures to take in this frame, by name
  std::vector<std::string> probes;  // objects to record as this frame's pictures show them
  double next_shot = 0;             // app time of the next --screenshots picture
  int shots = 0;
};

Status check_picture_name(const std::string& name) {
  if (name.empty()) return Error{"'name' is empty"};
  if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
    return Error{"'name' '" + name + "' must be a plain file name (no folders)"};
  return {};
}

// Hands the screen as drawn this frame to the writer for DIR/<name>.png: the runner's
// pictures do not go through the application's capture queue. The trace records each
// picture in the frame that drew it; a file that cannot be written is logged later.
void take_pictures(Session& s, Pictures& p) {
  if (auto* writer = s.world().find_service<PictureWriter>()) writer->report_failures();
  if (p.wanted.empty()) return;
  PictureWriter& writer = s.world().service<PictureWriter>();
  for (const std::string& path : p.probes) s.trace().write("probe", probe_object(s.world(), path));
  p.probes.clear();
  const engine::FrameRenderer& renderer = engine::FrameRenderer::of(s.world());
  std::vector<std::string> wanted = std::move(p.wanted);
  p.wanted.clear();
  for (const std::string& name : wanted) {
    const std::filesystem::path file = s.options().out_dir / (name + ".png");
    const engine::Image& picture = renderer.screen().color();
    if (picture.empty()) {
      engine::log_error("screenshot '", name, "': nothing was drawn");
      continue;
    }
    writer.submit(name, picture, file);
    s.trace().write("screenshot", {{"name", name},
                                   {"path", file.generic_string()},
                                   {"size", TraceMembers::array({picture.width, picture.height})}});
  }
}

void set_up_pictures(Session& s) {
  engine::World& world = s.world();
  auto p = std::make_shared<Pictures>();
  s.stash()["pictures"] = p;
  engine::FrameRenderer& renderer = engine::FrameRenderer::of(world);
  renderer.set_draw_mode(engine::DrawMode::WhenNeeded);
  renderer.set_lockstep(true);
  const engine::ScreenSize size = engine::device(s.context()).screen_size();
  // A camera held upright: portrait whatever the screen shows at start.
  p->feed = std::make_shared<engine::SampleCameraFeed>(std::min(size.width, size.height),
                                                       std::max(size.width, size.height));
  // A session's own camera (the `camera` setting) stays; otherwise the sample camera.
  if (!s.stash().count("camera")) renderer.set_camera_feed(p->feed);
  p->next_shot = s.options().screenshot_every;

  // After the session's own poll hook (steps) and the renderer's: the targets the steps put
  // in view show in this frame's picture.
  world
      .add_frame_hook(engine::FramePhase::Poll,
                      [&s, raw = p.get()] {
                        if (engine::ScriptedArBackend* camera = s.ar().scripted())
                          raw->feed->set_targets_in_view(raw->targets.in_view(*camera));
                        const double every = s.options().screenshot_every;
                        if (every > 0 && s.world().time() + 1e-9 >= raw->next_shot) {
                          char name[32];
                          std::snprintf(name, sizeof name, "shot-%04d", ++raw->shots);
                          raw->wanted.emplace_back(name);
                          raw->next_shot += every;
                        }
                        if (!raw->wanted.empty())
                          engine::FrameRenderer::of(s.world()).request_draw();
                      })
      .release();
  // After the renderer's drawing (its hook was added first, when it was made above).
  world.add_frame_hook(engine::FramePhase::Render, [&s, raw = p.get()] { take_pictures(s, *raw); })
      .release();

  Trace& trace = s.trace();
  renderer.capture_written.add_listener([&s, &trace](const engine::CaptureResult& r) {
    TraceMembers m = {{"path", trace_path(s, r.path)}};
    if (r.ok())
      m["size"] = r.bytes;
    else
      m["error"] = r.error;
    trace.write("file.write", m);
  });
  renderer.fov_changed.add_listener([&trace](const engine::ViewCamera& camera, float fov) {
    trace.write("camera.fov", {{"path", camera.node().path()}, {"fov", tidy(fov)}});
  });
  engine::XrDisplay::of(world).changed.add_listener(
      [&trace](const std::string& device, bool enabled) {
        trace.write("xr.device", {{"device", device}, {"enabled", enabled}});
      });
}

const ComponentRegistrar kSceneRender{engine::register_scene_render_components};
const SessionHookRegistrar kPictures{set_up_pictures};

const StepRegistrar kScreenshot{{
    .name = "screenshot",
    .fields = {{"name", FieldType::Text, true}},
    .check = [](Session&, const ScriptStep& step) -> Status {
      return check_picture_name(step.spec["name"].get<std::string>());
    },
    .run = [](Session& s, const ScriptStep& step) -> Status {
      auto it = s.stash().find("pictures");
      if (it == s.stash().end()) return Error{"the session draws no pictures"};
      auto p = std::any_cast<std::shared_ptr<Pictures>>(it->second);
      p->wanted.push_back(step.spec["name"].get<std::string>());
      engine::FrameRenderer::of(s.world()).request_draw();
      return {};
    },
}};

// A picture of a download in progress: taken in the frame after the first call that reports
// at least `progress` (the calls come at the end of a frame, after its drawing, and what they
// set shows in the next one). "probe" also records an object as that picture shows it.
const SettingRegistrar kPictureAtProgress{{
    .name = "picture_at_progress",
    .type = FieldType::Object,
    .order = 60,
    .check = [](Session&, const Json& v) -> Status {
      for (const auto& [key, value] : v.items())
        if (key != "name" && key != "progress" && key != "probe")
          return Error{"unknown key '" + key + "' (name, progress, probe)"};
      if (!v.contains("name") || !v["name"].is_string()) return Error{"'name' must be a text"};
      if (Status s = check_picture_name(v["name"].get<std::string>()); !s) return s;
      if (!v.contains("progress") || !v["progress"].is_number() ||
          !(v["progress"].get<double>() > 0 && v["progress"].get<double>() < 1))
        return Error{"'progress' must be a number above 0 and below 1"};
      if (v.contains("probe") && (!v["probe"].is_string() || v["probe"].get<std::string>().empty()))
        return Error{"'probe' must be an object path"};
      return {};
    },
    .apply = [](Session& s, const Json& v) -> Status {
      listen_to_downloads(s, [&s, name = v["name"].get<std::string>(),
                              at = v["progress"].get<float>(), probe = v.value("probe", ""),
                              taken = false](float progress, bool isComplete) mutable {
        if (taken || isComplete || progress < at) return;
        taken = true;
        auto it = s.stash().find("pictures");
        if (it == s.stash().end()) {
          engine::log_error("picture_at_progress '", name, "': the session draws no pictures");
          return;
        }
        auto& pictures = *std::any_cast<std::shared_ptr<Pictures>>(it->second);
        pictures.wanted.push_back(name);
        if (!probe.empty()) pictures.probes.push_back(probe);
      });
      return {};
    },
}};

}  // namespace

void use_window_drawing(Session& s) {
  engine::FrameRenderer& renderer = engine::FrameRenderer::of(s.world());
  renderer.set_draw_mode(engine::DrawMode::EveryFrame);
  renderer.set_lockstep(false);
}

}  // namespace qel::runner
