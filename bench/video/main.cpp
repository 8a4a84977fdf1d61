// Decoding a 1080x1920 30 fps H.264 phone movie with its AAC sound to the marker's texture,
// against `ffmpeg -f null` of the same file in the same run, in frames per second; and the
// same for a VP9 movie with an alpha channel in WebM, against `ffmpeg -c:v libvpx-vp9 -f null`
// (the decoder that reads the alpha), both turning out the alpha plane.
//
// Ours: a MovieComponent in a world stepping at the movie's 30 fps in lockstep, so every
// picture of the movie is decoded, turned to RGBA and published, and taken each frame as the
// renderer takes the surface's texture; its sound goes into the world's (silent) mixer. The
// reference: `ffmpeg -i movie -f null -` decodes the same pictures and sound and drops them;
// its time includes starting the process (a few milliseconds against seconds).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio/sound_emitter.h"
#include "engine/core/layout.h"
#include "engine/core/world.h"
#include "engine/video/movie_component.h"

#include "bench/common/median_reporter.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 180;  // 6 s at 30 fps

bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("qel_bench_video_" + std::to_string(::getpid()));
  fs::path movie = dir / "phone.mp4";
  bool made = false;

  Fixture() {
    fs::create_directories(dir);
    // A phone export: High profile, about 12 Mbit/s (grain keeps the encoder from coasting),
    // key frame every second, AAC stereo at 48 kHz.
    made = run({"ffmpeg",
                "-v",
                "error",
                "-nostdin",
                "-y",
                "-f",
                "lavfi",
                "-i",
                "testsrc2=size=1080x1920:rate=30,noise=alls=12:allf=t",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=440:sample_rate=48000",
                "-t",
                std::to_string(kFrames / 30),
                "-c:v",
                "libx264",
                "-preset",
                "veryfast",
                "-profile:v",
                "high",
                "-pix_fmt",
                "yuv420p",
                "-b:v",
                "12M",
                "-maxrate",
                "12M",
                "-bufsize",
                "24M",
                "-g",
                "30",
                "-c:a",
                "aac",
                "-ac",
                "2",
                "-b:a",
                "128k",
                movie.string()});
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A character movie as a tool exports it: 1080x1920 VP9 in WebM, its alpha channel the test
// picture's brightness (so it varies everywhere), constant quality (no dropped pictures), a
// key frame every second.
struct AlphaFixture {
  fs::path dir = fs::temp_directory_path() / ("qel_bench_alpha_" + std::to_string(::getpid()));
  fs::path movie = dir / "character.webm";
  bool made = false;

  AlphaFixture() {
    fs::create_directories(dir);
    made = run({"ffmpeg",
                "-v",
                "error",
                "-nostdin",
                "-y",
                "-f",
                "lavfi",
                "-i",
                "testsrc2=size=1080x1920:rate=30",
                "-filter_complex",
                "[0:v]split[c][m];[m]format=gray[a];[c][a]alphamerge,format=yuva420p",
                "-t",
                std::to_string(kFrames / 30),
                "-c:v",
                "libvpx-vp9",
                "-pix_fmt",
                "yuva420p",
                "-crf",
                "30",
                "-b:v",
                "0",
                "-g",
                "30",
                "-deadline",
                "realtime",
                "-cpu-used",
                "8",
                movie.string()});
  }
  ~AlphaFixture() { fs::remove_all(dir); }
};

AlphaFixture& alpha_fixture() {
  static AlphaFixture f;
  return f;
}

void BM_FfmpegNull(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.made) {
    state.SkipWithError("cannot make the movie with ffmpeg (Debian package ffmpeg)");
    return;
  }
  for (auto _ : state) {
    if (!run({"ffmpeg", "-v", "error", "-nostdin", "-i", f.movie.string(), "-f", "null", "-"})) {
      state.SkipWithError("ffmpeg -f null failed");
      return;
    }
  }
  state.counters["fps"] =
      benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MovieToTexture(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.made) {
    state.SkipWithError("cannot make the movie with ffmpeg (Debian package ffmpeg)");
    return;
  }
  engine::register_video_components();
  engine::register_audio_components();
  const std::string layout = R"([{"name": "Plane", "components": [{"type": "MovieComponent",
      "fields": {"media": ")" +
                             f.movie.string() + R"(", "lockstep": true}}]}])";
  std::int64_t pictures = 0;
  for (auto _ : state) {
    engine::World world;
    world.use_fixed_step(1.0 / 30);
    auto nodes = engine::build_nodes(engine::Json::parse(layout), "bench", nullptr);
    if (!nodes.ok()) {
      state.SkipWithError(nodes.error().c_str());
      return;
    }
    engine::Node& plane = world.screen().adopt_root(std::move(nodes.value()[0]));
    auto* movie = plane.get<engine::MovieComponent>();
    std::uint64_t version = 0;
    pictures = 0;
    for (int i = 0; i < kFrames + 10 && !movie->is_finished(); ++i) {
      world.step();
      if (movie->texture_version() != version) {
        version = movie->texture_version();
        auto texture = movie->texture();  // what the renderer takes
        benchmark::DoNotOptimize(texture.get());
        ++pictures;
      }
    }
    if (movie->error() != engine::MovieError::None || !movie->has_sound()) {
      state.SkipWithError("the movie did not play with its sound");
      return;
    }
  }
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["fps"] =
      benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FfmpegNullAlpha(benchmark::State& state) {
  AlphaFixture& f = alpha_fixture();
  if (!f.made) {
    state.SkipWithError("cannot make the VP9 movie with ffmpeg (Debian package ffmpeg)");
    return;
  }
  for (auto _ : state) {
    if (!run({"ffmpeg", "-v", "error", "-nostdin", "-c:v", "libvpx-vp9", "-i", f.movie.string(),
              "-f", "null", "-"})) {
      state.SkipWithError("ffmpeg -f null failed");
      return;
    }
  }
  state.counters["fps"] =
      benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AlphaMovieToTexture(benchmark::State& state) {
  AlphaFixture& f = alpha_fixture();
  if (!f.made) {
    state.SkipWithError("cannot make the VP9 movie with ffmpeg (Debian package ffmpeg)");
    return;
  }
  engine::register_video_components();
  engine::register_audio_components();
  const std::string layout = R"([{"name": "Plane", "components": [{"type": "MovieComponent",
      "fields": {"media": ")" +
                             f.movie.string() + R"(", "lockstep": true}}]}])";
  std::int64_t pictures = 0;
  for (auto _ : state) {
    engine::World world;
    world.use_fixed_step(1.0 / 30);
    auto nodes = engine::build_nodes(engine::Json::parse(layout), "bench", nullptr);
    if (!nodes.ok()) {
      state.SkipWithError(nodes.error().c_str());
      return;
    }
    engine::Node& plane = world.screen().adopt_root(std::move(nodes.value()[0]));
    auto* movie = plane.get<engine::MovieComponent>();
    std::uint64_t version = 0;
    pictures = 0;
    bool translucent = false;
    for (int i = 0; i < kFrames + 10 && !movie->is_finished(); ++i) {
      world.step();
      if (movie->texture_version() != version) {
        version = movie->texture_version();
        auto texture = movie->texture();
        // The alpha came through: the test picture's dark parts are see-through.
        if (!translucent && texture) translucent = texture->pixel(0, 0)[3] < 255;
        ++pictures;
      }
    }
    if (movie->error() != engine::MovieError::None || !translucent) {
      state.SkipWithError("the movie did not play with its alpha");
      return;
    }
  }
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["fps"] =
      benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

constexpr int kRepetitions = 5;
BENCHMARK(BM_FfmpegNull)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MovieToTexture)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FfmpegNullAlpha)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AlphaMovieToTexture)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  auto medians = bench::run_benchmarks(argc, argv);
  if (!medians) return 1;
  if (!bench::print_against(*medians, "BM_FfmpegNull", "ffmpeg -f null")) return 0;
  const double ffmpeg_ms = (*medians)["BM_FfmpegNull"];
  if (auto ours = medians->find("BM_MovieToTexture"); ours != medians->end())
    std::printf("\n%d frames: ffmpeg -f null %.0f fps, movie to texture %.0f fps (%.2fx)\n",
                kFrames, kFrames / (ffmpeg_ms / 1000), kFrames / (ours->second / 1000),
                ffmpeg_ms / ours->second);
  auto vpx = medians->find("BM_FfmpegNullAlpha");
  auto alpha = medians->find("BM_AlphaMovieToTexture");
  if (vpx != medians->end() && alpha != medians->end())
    std::printf(
        "%d frames with alpha: ffmpeg -c:v libvpx-vp9 -f null %.0f fps, movie to texture "
        "%.0f fps (%.2fx)\n",
        kFrames, kFrames / (vpx->second / 1000), kFrames / (alpha->second / 1000),
        vpx->second / alpha->second);
  return 0;
}
