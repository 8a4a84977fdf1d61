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

#include "bench/common/bench_support.h"
#include "bench/common/median_reporter.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 180;  // 6 s at 30 fps

// A movie made once by ffmpeg in a folder of its own, removed at exit.
struct MovieFile {
  fs::path dir;
  fs::path movie;
  bool made = false;

  MovieFile(const std::string& name, std::vector<std::string> encode) {
    dir = fs::temp_directory_path() /
          ("qel_bench_video_" + std::to_string(::getpid()) + "_" + fs::path(name).stem().string());
    movie = dir / name;
    fs::create_directories(dir);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    args.insert(args.end(), encode.begin(), encode.end());
    args.push_back(movie.string());
    made = bench::run_program(std::move(args));
  }
  ~MovieFile() { fs::remove_all(dir); }
};

// A phone export: High profile, about 12 Mbit/s (grain keeps the encoder from coasting), key
// frame every second, AAC stereo at 48 kHz.
const MovieFile& phone_movie() {
  static MovieFile f("phone.mp4",
                     {"-f",         "lavfi",
                      "-i",         "testsrc2=size=1080x1920:rate=30,noise=alls=12:allf=t",
                      "-f",         "lavfi",
                      "-i",         "sine=frequency=440:sample_rate=48000",
                      "-t",         std::to_string(kFrames / 30),
                      "-c:v",       "libx264",
                      "-preset",    "veryfast",
                      "-profile:v", "high",
                      "-pix_fmt",   "yuv420p",
                      "-b:v",       "12M",
                      "-maxrate",   "12M",
                      "-bufsize",   "24M",
                      "-g",         "30",
                      "-c:a",       "aac",
                      "-ac",        "2",
                      "-b:a",       "128k"});
  return f;
}

// A character movie as a tool exports it: 1080x1920 VP9 in WebM, its alpha channel the test
// picture's brightness (so it varies everywhere), constant quality (no dropped pictures), a
// key frame every second.
const MovieFile& alpha_movie() {
  static MovieFile f("character.webm",
                     {"-f",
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
                      "8"});
  return f;
}

// The reference: `ffmpeg [-c:v DECODER] -i movie -f null -`.
void ffmpeg_null(benchmark::State& state, const MovieFile& f, std::vector<std::string> decoder) {
  if (!f.made) {
    state.SkipWithError("cannot make the movie with ffmpeg (Debian package ffmpeg)");
    return;
  }
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin"};
  args.insert(args.end(), decoder.begin(), decoder.end());
  args.insert(args.end(), {"-i", f.movie.string(), "-f", "null", "-"});
  for (auto _ : state) {
    if (!bench::run_program(args)) {
      state.SkipWithError("ffmpeg -f null failed");
      return;
    }
  }
  state.counters["fps"] =
      benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

// Ours: the movie played to the texture in lockstep; with `alpha`, it must come out with its
// alpha (the test picture's dark parts see-through), otherwise with its sound.
void movie_to_texture(benchmark::State& state, const MovieFile& f, bool alpha) {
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
    bool translucent = false;
    for (int i = 0; i < kFrames + 10 && !movie->is_finished(); ++i) {
      world.step();
      if (movie->texture_version() != version) {
        version = movie->texture_version();
        auto texture = movie->texture();  // what the renderer takes
        benchmark::DoNotOptimize(texture.get());
        if (alpha && !translucent && texture) translucent = texture->pixel(0, 0)[3] < 255;
        ++pictures;
      }
    }
    if (movie->error() != engine::MovieError::None ||
        (alpha ? !translucent : !movie->has_sound())) {
      state.SkipWithError(alpha ? "the movie did not play with its alpha"
                                : "the movie did not play with its sound");
      return;
    }
  }
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["fps"] =
      benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FfmpegNull(benchmark::State& state) {
  ffmpeg_null(state, phone_movie(), {});
}
void BM_MovieToTexture(benchmark::State& state) {
  movie_to_texture(state, phone_movie(), false);
}
void BM_FfmpegNullAlpha(benchmark::State& state) {
  ffmpeg_null(state, alpha_movie(), {"-c:v", "libvpx-vp9"});
}
void BM_AlphaMovieToTexture(benchmark::State& state) {
  movie_to_texture(state, alpha_movie(), true);
}

constexpr int kRepetitions = 5;
BENCHMARK(BM_FfmpegNull)->Apply(bench::repeated_ms<kRepetitions>)->Iterations(1);
BENCHMARK(BM_MovieToTexture)->Apply(bench::repeated_ms<kRepetitions>)->Iterations(1);
BENCHMARK(BM_FfmpegNullAlpha)->Apply(bench::repeated_ms<kRepetitions>)->Iterations(1);
BENCHMARK(BM_AlphaMovieToTexture)->Apply(bench::repeated_ms<kRepetitions>)->Iterations(1);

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
