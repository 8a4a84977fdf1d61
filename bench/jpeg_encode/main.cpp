// JPEG encoding of a 1080x1920 picture at quality 75, as a saved photo is written, against
// libjpeg-turbo's own `cjpeg -quality 75` on the same picture (given to it as PPM) in the same
// run. cjpeg reads and writes files and starts a process each time, so our encoder is timed
// both in memory and writing its file the way a saved photo is written.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine/image/codec.h"

#include "bench/common/bench_support.h"
#include "bench/common/median_reporter.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1080, kHeight = 1920, kQuality = 75;

// A screenshot-like picture: a camera background with grain, a model's flat shading, UI bars.
Image picture() {
  Image image(kWidth, kHeight);
  std::uint32_t seed = 7;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const float fx = static_cast<float>(x) / kWidth, fy = static_cast<float>(y) / kHeight;
      float r = 140 + 60 * std::sin(fx * 7) * std::cos(fy * 5), g = 120 + 50 * fx,
            b = 100 + 70 * fy;
      const float dx = fx - 0.5f, dy = (fy - 0.45f) * 1.8f;
      if (dx * dx + dy * dy < 0.09f) {  // the model
        const float shade = 0.5f + 2.0f * (0.3f - std::sqrt(dx * dx + dy * dy));
        r = 220 * shade, g = 180 * shade, b = 60 * shade;
      }
      if (y > 1700) r = g = b = 30;  // the bottom bar
      const float grain = static_cast<float>(seed >> 28) - 8;
      std::uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(std::clamp(r + grain, 0.0f, 255.0f));
      p[1] = static_cast<std::uint8_t>(std::clamp(g + grain, 0.0f, 255.0f));
      p[2] = static_cast<std::uint8_t>(std::clamp(b + grain, 0.0f, 255.0f));
      p[3] = 255;
    }
  return image;
}

struct Fixture {
  Image image = picture();
  fs::path dir = fs::temp_directory_path() / ("qel_bench_jpeg_" + std::to_string(::getpid()));
  fs::path ppm = dir / "picture.ppm";
  std::string cjpeg;

  Fixture() {
    fs::create_directories(dir);
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
      out.write(reinterpret_cast<const char*>(&image.rgba[i]), 3);
    for (const char* candidate : {"/usr/bin/cjpeg", "/usr/local/bin/cjpeg"})
      if (::access(candidate, X_OK) == 0) cjpeg = candidate;
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_EncodeJpegInMemory(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = encode_jpeg(f.image, kQuality);
    if (!bytes) {
      state.SkipWithError(bytes.error().c_str());
      return;
    }
    size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_SaveJpegFile(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path out = f.dir / "ours.jpg";
  for (auto _ : state) {
    if (auto saved = save_jpeg(f.image, out, kQuality); !saved) {
      state.SkipWithError(saved.error().c_str());
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}

void BM_Cjpeg(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.cjpeg.empty()) {
    state.SkipWithError("cjpeg not found (Debian package libjpeg-turbo-progs)");
    return;
  }
  const std::string out = (f.dir / "cjpeg.jpg").string(), in = f.ppm.string();
  const std::string quality = std::to_string(kQuality);
  const std::vector<std::string> args = {f.cjpeg, "-quality", quality, "-outfile", out, in};
  for (auto _ : state) {
    if (!bench::run_program(args)) {
      state.SkipWithError("cjpeg failed");
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}

constexpr int kRepetitions = 15;
BENCHMARK(BM_Cjpeg)->Apply(bench::repeated_ms<kRepetitions>);
BENCHMARK(BM_EncodeJpegInMemory)->Apply(bench::repeated_ms<kRepetitions>);
BENCHMARK(BM_SaveJpegFile)->Apply(bench::repeated_ms<kRepetitions>);

}  // namespace

int main(int argc, char** argv) {
  auto medians = bench::run_benchmarks(argc, argv);
  if (!medians) return 1;
  bench::print_against(*medians, "BM_Cjpeg", "cjpeg -quality 75");
  return 0;
}
