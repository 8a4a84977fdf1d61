// The AR screen from "marker found" to "model placed", in frames and milliseconds: the real
// screen (scenes/AR.json) with its marker handler, the scripted camera, the asset bundle
// manager and its bundle cache, a content server on 127.0.0.1 (engine::HttpServer serving
// the bundles from disk), frames paced at 60 Hz as on a phone, and unpaced (1 ms apart).
// Bundles: a small model (12 KiB of media) and one with 64 MiB of media, packed at run time by the
// content packer; each with the bundle cache empty (downloaded) and holding it (the manifest
// is still fetched). The reference, in the same run: curl fetching the manifest and the
// bundle of the same server (its own transfer time, %{time_total}).
// Usage: bench_ar_screen [rounds]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/Const.h"
#include "content/AssetBundleManager.h"
#include "app/register_app_components.h"
#include "content/register_content_components.h"
#include "engine/ar/ar.h"
#include "engine/audio/sound_emitter.h"
#include "engine/bundles/bundles.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/net/http_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/ui/ui.h"
#include "engine/video/movie_component.h"
#include "media/register_media_components.h"
#include "recognition/dispatch/CustomTrackableEventHandler.h"
#include "recognition/register_recognition_components.h"
#include "tools/pack/pack.h"

// Packs two models into a scratch folder, serves them from a local server and replays the path
// from the found event to the placed model for each, printing one table row per bundle, cache
// state and pacing. Screen subscribes to the found, request, cache and download events once, and
// the callbacks stamp stages into the one walk record it holds. Each run clears that record, steps
// the world until the handler has its object, and returns a copy. The main function turns the
// copies into distances from the found stage and prints their medians beside curl's best time.
// Components are registered before the Screen is built, and the server outlives it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A content folder: the model "name" (a few children) and `media_kib` KiB of random media;
// packed into `out`.
bool pack_model(const fs::path& sources, const fs::path& out, const std::string& name,
                std::size_t media_kib) {
  // The name serves as folder name, template name and, after packing, the file name that is
  // requested from the server.
  fs::path folder = sources / name;
  fs::create_directories(folder);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the packer reads it. The name goes into the JSON unescaped and must hold no quotes or
  // backslashes.
  std::ofstream(folder / "templates.json")
      << R"({"templates": [{"name": ")" << name
      << R"(", "children": [{"name": "Body", "position": [0, 0.5, 0]}, {"name": "Base"}]}]})";
  if (media_kib) {
    std::ofstream media(folder / "media.bin", std::ios::binary);
    // Seeding with the size gives the same bytes on every run, and random words hardly compress,
    // so the packed bundle stays about as large as its media.
    std::mt19937_64 rng(media_kib);
    std::vector<std::uint64_t> block(128);  // 1 KiB
    for (std::size_t i = 0; i < media_kib; ++i) {
      for (auto& word : block) word = rng();
      media.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
    }
    if (!media) return false;
  }
  auto packed = qel::pack::pack_content_folder(folder, out);
  if (!packed) std::fprintf(stderr, "%s\n", packed.error().c_str());
  return packed.ok();
}

// curl's own transfer time (%{time_total}) summed over `urls`, fetched by one process with
// one connection, as the manager fetches manifest then bundle.
std::optional<double> curl_ms(const std::vector<std::string>& urls, const fs::path& out) {
  std::string target = out.string(), format = "%{time_total}\n";
  // The proxy exemption keeps a proxy set in the environment out of the loopback transfer. Each
  // URL gets its own output option below, all naming the same file, so a later body replaces the
  // earlier one.
  std::vector<std::string> args = {"curl", "-s", "--noproxy", "*", "-w", format};
  for (const auto& url : urls) {
    args.push_back("-o");
    args.push_back(target);
    args.push_back(url);
  }
  // These pointers lead into the strings of args, so args must be complete by now and stay
  // untouched until the spawn. The list has to end in a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid;
  int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or the read loop below would never see end of file and
  // would hang after curl exits.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[256];
  // The pipe is drained before waiting for the child, so curl can never block on a full pipe while
  // the parent waits for it to exit.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  double total = 0;
  // Adds up one line per transfer: "0.001\n0.050\n" is cut at 5 and at 11, sums to 0.051 s and
  // returns 51 ms. A last line without a newline is taken up to the end of the text.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    total += std::atof(text.substr(at, end - at).c_str());
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return total * 1000;
}

// Frame and wall time of one stage, counted from the found event.
struct Stage {
  std::optional<std::uint64_t> frame;
  Clock::time_point at;
  // Only the first call counts, so callers may report the same state on every frame and the stage
  // keeps the moment it was first seen.
  void mark(std::uint64_t f) {
    if (frame) return;
    frame = f;
    at = Clock::now();
  }
};

// A stage whose frame is empty was not seen during the walk.
struct Walk {
  Stage found, downloading, manifest, bundle, complete, placed;
};

// One entry per successful walk. A stage that was not seen enters as -1 and takes part in the
// median.
struct Figures {
  std::vector<double> placed_ms, placed_frames;
  // Per stage: frames after found (medians reported).
  std::vector<double> downloading, manifest, bundle, complete;
};

// Takes a copy, so sorting leaves the caller's order alone. An even count yields the upper of the
// two middle values, {1, 2, 3, 4} giving 3, and an empty list yields 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The callbacks registered in the constructor capture this, so the object has to stay at one
// address while they can fire.
class Screen {
 public:
  Screen(const fs::path& phone, const std::string& base) {
    engine::device(context_).set_data_folder(phone);
    engine::set_bundle_media_folder(context_, phone / "media");
    engine::use_preferences(context_, engine::PreferenceStore::open(phone / "prefs.db").value());
    (void)qel::Const::URL::OverrideAssetBundleURL(context_, base);
    world_.use_real_time();
    world_.set_screen_folder(QEL_SOURCE_DIR "/scenes");
    // Drawing is measured by bench/ar_frame; here only what lies between found and placed.
    engine::FrameRenderer::of(world_).set_draw_mode(engine::DrawMode::WhenNeeded);
    world_.service<engine::ArSession>().scripted()->set_recognition_delay(0);
    world_.service<engine::ArSession>().target_found.add_listener(
        [this](const engine::TrackedTarget&) { walk_.found.mark(world_.frame()); });
    world_.service<engine::RequestService>()
        .add_observer([this](const engine::WebRequest& r) {
          // Manifest requests are told apart by ".manifest" followed by a query string. Any other
          // finished request is taken for the bundle.
          if (r.url().find(".manifest?") != std::string::npos)
            walk_.manifest.mark(world_.frame());
          else
            walk_.bundle.mark(world_.frame());
        })
        .release();
    // A cache hit stamps the same stage as a finished bundle request, so hit and miss rows share
    // one column.
    engine::bundle_cache(context_).set_observer([this](const engine::BundleCacheEvent& e) {
      if (e.action == engine::BundleCacheAction::Hit) walk_.bundle.mark(world_.frame());
    });
    qel::AssetBundleManager::set_download_observer(
        context_, [this](float, std::int32_t, bool complete, std::optional<std::string> error) {
          if (complete) walk_.complete.mark(world_.frame());
          // An empty error string counts as no error. A real one ends the frame loop in run().
          if (error && !error->empty()) failed_ = *error;
        });
  }

  // One walk: the AR screen opened afresh, the marker shown, frames until the model is placed.
  std::optional<Walk> run(const std::string& name, bool cached, std::chrono::microseconds frame) {
    if (engine::Status s = world_.open_screen("AR"); !s) {
      std::fprintf(stderr, "AR screen: %s\n", s.error().c_str());
      return std::nullopt;
    }
    // Looked up after the screen is opened, since each walk opens it afresh.
    auto* handler = world_.find("ImageTarget")->get<qel::CustomTrackableEventHandler>();
    for (int i = 0; i < 3; ++i) world_.step();  // Start, the cloud recognizer's start
    if (!cached) (void)engine::bundle_cache(context_).clear(name);
    // Reset only after the warm-up steps, so that nothing stamped during them leaks into this
    // walk.
    walk_ = Walk{};
    failed_.reset();
    auto* camera = world_.service<engine::ArSession>().scripted();
    camera->show_target(name, "name:" + name + ",type:3d");
    // The limit of 60 seconds ends a walk in which the model is neither placed nor reported as
    // failed.
    Clock::time_point next = Clock::now(), give_up = next + std::chrono::seconds(60);
    while (!walk_.placed.frame && !failed_ && Clock::now() < give_up) {
      if (frame.count() > 0) {
        // The deadline advances by a fixed amount instead of restarting from now. After a step of
        // 50 ms the next frames run without sleeping until the schedule is caught up, so the
        // average rate holds.
        next += frame;
        std::this_thread::sleep_until(next);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      world_.step();
      // Polled once after each step, so a flag raised and lowered within a single step goes
      // unnoticed and the stage stays empty.
      if (walk_.found.frame && handler->isBundleDownloading) walk_.downloading.mark(world_.frame());
      // Stamped after the step returns, so the measured time includes all the work of the frame
      // that placed the model.
      if (handler->targetObject) walk_.placed.mark(world_.frame());
    }
    camera->hide_all_targets();
    world_.step();
    if (failed_) std::fprintf(stderr, "%s: download failed: %s\n", name.c_str(), failed_->c_str());
    // Both ends are required because the figures are differences from the found stage, and
    // frames_after() reads its frame unchecked.
    if (!walk_.placed.frame || !walk_.found.frame) return std::nullopt;
    return walk_;
  }

 private:
  // Declaration order matters: the world is built on the context and is destroyed before it.
  engine::Context context_;
  engine::Context::Use in_use_{context_};
  engine::World world_{context_};
  Walk walk_;
  std::optional<std::string> failed_;
};

// Found at frame 120 and placed at 125 gives 5. The frames are unsigned, so the stage must not lie
// before found.
double frames_after(const Stage& found, const Stage& s) {
  return s.frame ? static_cast<double>(*s.frame - *found.frame) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // A count that is not a number reads as 0 and is raised to 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // A writable array, because mkdtemp replaces the X characters in place.
  char scratch_template[] = "/tmp/qel-bench-ar-screen-XXXXXX";
  if (!mkdtemp(scratch_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path scratch = scratch_template;
  const fs::path content = scratch / "content";

  engine::set_log_threshold(engine::LogLevel::Warning);
  engine::register_ar_components();
  engine::register_ui_components();
  engine::register_audio_components();
  engine::register_video_components();
  engine::register_scene_render_components();
  qel::register_app_components();
  qel::register_recognition_components();
  qel::register_content_components();
  qel::register_media_components();
  qel::register_dispatch_components();

  struct Bundle {
    std::string name;
    std::size_t media_kib;
  };
  // A model the size of the poster sample, and one carrying 64 MiB of media.
  const std::vector<Bundle> bundles = {{"small01", 12}, {"big01", 64 * 1024}};
  for (const auto& b : bundles)
    if (!pack_model(scratch / "sources", content, b.name, b.media_kib)) return 1;
  fs::remove_all(scratch / "sources");

  auto files = engine::StaticFolderHandler::create(content);
  auto server = engine::HttpServer::start(files.value());
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  const std::string base = (*server)->url("/");
  int failures = 0;
  {
    // The inner scope destroys the screen before the server stops and the scratch folder is
    // deleted.
    Screen screen(scratch / "phone", base);
    std::printf("%-8s %9s %-6s %-7s | %7s %8s | %6s %8s %6s %8s | %8s %7s\n", "bundle", "size",
                "cache", "pacing", "frames", "ms", "start", "manifest", "bundle", "complete",
                "curl ms", "frames");
    for (const auto& b : bundles) {
      const double bytes = static_cast<double>(fs::file_size(content / b.name));
      char size[32];
      if (bytes < 1024.0 * 1024.0)
        std::snprintf(size, sizeof size, "%.1f KiB", bytes / 1024.0);
      else
        std::snprintf(size, sizeof size, "%.1f MiB", bytes / (1024.0 * 1024.0));
      // Keeps the fastest of the rounds, the one least disturbed by other load. The same figure is
      // printed in all four rows of the bundle.
      double curl = 1e9;
      for (int r = 0; r < rounds; ++r) {
        auto t = curl_ms({base + b.name + ".manifest", base + b.name}, scratch / "curl.out");
        if (!t) {
          std::fprintf(stderr, "curl failed for %s\n", b.name.c_str());
          ++failures;
          continue;
        }
        curl = std::min(curl, *t);
      }
      fs::remove(scratch / "curl.out");
      for (bool cached : {false, true}) {
        // 16667 microseconds is one frame at 60 Hz, while zero selects the 1 ms sleep in run().
        for (auto [pacing, frame] : {std::pair{"60 Hz", std::chrono::microseconds(16667)},
                                     std::pair{"unpaced", std::chrono::microseconds(0)}}) {
          // An uncounted walk that clears the cache and downloads again, so that even the first
          // counted round finds the bundle stored.
          if (cached && !screen.run(b.name, false, frame)) ++failures;  // fills the cache
          Figures f;
          for (int r = 0; r < rounds; ++r) {
            auto walk = screen.run(b.name, cached, frame);
            if (!walk) {
              // A failed walk adds no figures, so the median then covers fewer walks than rounds.
              ++failures;
              continue;
            }
            f.placed_ms.push_back(ms_between(walk->found.at, walk->placed.at));
            f.placed_frames.push_back(frames_after(walk->found, walk->placed));
            f.downloading.push_back(frames_after(walk->found, walk->downloading));
            f.manifest.push_back(frames_after(walk->found, walk->manifest));
            f.bundle.push_back(frames_after(walk->found, walk->bundle));
            f.complete.push_back(frames_after(walk->found, walk->complete));
          }
          std::printf("%-8s %9s %-6s %-7s | %7.0f %8.1f | %6.0f %8.0f %6.0f %8.0f | %8.1f %7.2f\n",
                      b.name.c_str(), size, cached ? "hit" : "miss", pacing,
                      median(f.placed_frames), median(f.placed_ms), median(f.downloading),
                      median(f.manifest), median(f.bundle), median(f.complete), curl,
                      curl / 16.667);
        }
      }
    }
  }
  std::printf(
      "\nmedian of %d walks; frames and ms from the found event to the frame whose end places\n"
      "the model; start/manifest/bundle/complete = the frame (after found) in which the download\n"
      "began, the manifest request was seen done, the bundle was seen done (cache hit: opened)\n"
      "and the completion call came; curl ms = curl's own transfer time of manifest + bundle\n"
      "(best of %d), frames = that time in 60 Hz frames\n",
      rounds, rounds);
  (*server)->stop();
  fs::remove_all(scratch);
  if (failures) std::fprintf(stderr, "%d walks failed\n", failures);
  // Failed curl fetches and cache-filling walks count here too. The table is printed in full
  // before the exit status reports them.
  return failures ? 1 : 0;
}
