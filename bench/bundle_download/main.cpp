// Bundle downloads from an HttpServer on 127.0.0.1, measured against the curl command-line
// tool fetching the same file from the same server in the same run:
//   - throughput of a 64 MiB and a 256 MiB bundle through a cached BundleRequest (streamed to
//     the cache's incoming folder, checked as it arrives, opened, renamed into the cache) and
//     through AssetBundleManager::DownloadAssetBundle (manifest request, checksum test, the
//     same bundle request, per-frame progress and storage checks), each driven by a frame loop
//     either unpaced (1 ms between frames) or at 60 Hz;
//   - the peak resident memory of those downloads above the process's baseline (VmHWM);
//   - the same bundle requests against curl discarding the body (-o /dev/null): the cost of
//     the session's path (checking, writing, opening) over the bare transfer;
//   - the cache-hit path: the bytes that cross the wire when the manifest is unchanged;
//   - a 256 MiB bundle through the manager on a 20 MB/s link: it must complete (only a stalled
//     transfer is cut), with its peak memory.
// Usage: bench_bundle_download [rounds]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "content/AssetBundleManager.h"
#include "engine/bundles/bundles.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/net/http_server.h"
#include "engine/prefs/prefs.h"

#include "bench/common/bench_support.h"

namespace {

using bench::reset_peak;
using bench::run_curl;
using bench::seconds_since;
using bench::status_kib;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qel::AssetBundleManager;

// A bundle of `mib` MiB: a small template and one data entry of random bytes.
bool write_bundle(const fs::path& folder, const std::string& name, std::size_t mib) {
  fs::path payload = folder / (name + ".payload");
  {
    std::ofstream out(payload, std::ios::binary);
    std::mt19937_64 rng(mib);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::size_t i = 0; i < mib; ++i) {
      for (auto& word : block) word = rng();
      out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
    }
    if (!out) return false;
  }
  engine::ArchiveWriter writer;
  std::string templates =
      R"({"templates": [{"name": ")" + name + R"(", "children": [{"name": "Body"}]}]})";
  if (!writer.add_bytes("templates.json", engine::EntryKind::Templates, templates).ok())
    return false;
  if (!writer.add_file("payload.bin", engine::EntryKind::Data, payload).ok()) return false;
  if (engine::Status s = writer.write(folder / name); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return false;
  }
  fs::remove(payload);
  auto crc = engine::file_crc32(folder / name);
  if (!crc) return false;
  std::ofstream(folder / (name + ".manifest")) << "ManifestFileVersion: 1\nCRC: " << *crc << "\n";
  return true;
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;  // VmHWM above the resident size before the download
  bool ok = false;
};

// Steps `world` every `frame` (0: as fast as a 1 ms pause allows) until `finished`.
template <class Finished>
void drive(engine::World& world, std::chrono::microseconds frame, Finished finished,
           long& sampled_peak) {
  Clock::time_point next = Clock::now();
  while (!finished()) {
    if (frame.count() > 0) {
      next += frame;
      std::this_thread::sleep_until(next);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    world.step();
    sampled_peak = std::max(sampled_peak, status_kib("VmRSS"));
  }
}

Run run_request(engine::World& world, const std::string& url, const std::string& name,
                std::chrono::microseconds frame) {
  Run run;
  (void)engine::bundle_cache(world.context()).clear(name);
  bool reset = reset_peak();
  long baseline = status_kib("VmRSS");
  long sampled = baseline;
  Clock::time_point start = Clock::now();
  engine::BundleRequestOptions options;
  options.cache_name = name;
  options.version = 1;
  options.stall_seconds = 30;
  auto request = world.service<engine::BundleService>().get(url, options);
  drive(
      world, frame, [&] { return request->done(); }, sampled);
  run.seconds = seconds_since(start);
  run.peak_kib = (reset ? std::max(status_kib("VmHWM"), sampled) : sampled) - baseline;
  run.ok = !request->error() && request->bundle() && !request->served_from_cache();
  if (request->error()) std::fprintf(stderr, "request: %s\n", request->error()->c_str());
  return run;
}

Run run_manager(engine::World& world, const std::string& name, std::chrono::microseconds frame,
                bool expect_hit) {
  Run run;
  if (!expect_hit) (void)engine::bundle_cache(world.context()).clear(name);
  AssetBundleManager::Unload();
  bool reset = reset_peak();
  long baseline = status_kib("VmRSS");
  long sampled = baseline;
  bool finished = false;
  std::optional<std::string> error;
  Clock::time_point start = Clock::now();
  AssetBundleManager::DownloadAssetBundle(
      name, [&](float, std::int32_t, bool complete, std::optional<std::string> e) {
        if (complete || (e && !e->empty())) finished = true;
        if (e && !e->empty()) error = e;
      });
  drive(
      world, frame, [&] { return finished; }, sampled);
  run.seconds = seconds_since(start);
  run.peak_kib = (reset ? std::max(status_kib("VmHWM"), sampled) : sampled) - baseline;
  run.ok = !error && AssetBundleManager::GetAsset<engine::Node>(name, name) != nullptr;
  if (error) std::fprintf(stderr, "manager: %s\n", error->c_str());
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char scratch_template[] = "/tmp/qel-bench-bundle-XXXXXX";
  if (!mkdtemp(scratch_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path scratch = scratch_template;
  fs::path content = scratch / "content";
  fs::create_directories(content);
  const std::vector<std::size_t> sizes_mib = {64, 256};
  for (std::size_t mib : sizes_mib)
    if (!write_bundle(content, "big" + std::to_string(mib), mib)) {
      std::fprintf(stderr, "cannot write the %zu MiB bundle in %s\n", mib, content.c_str());
      return 1;
    }
  auto handler = engine::StaticFolderHandler::create(content);
  auto server = engine::HttpServer::start(handler.value());
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }

  // The phone: its data folder (bundle cache) on the same file system as curl's output.
  engine::set_log_threshold(engine::LogLevel::Warning);
  engine::Context context;
  engine::Context::Use in_use(context);
  engine::device(context).set_data_folder(scratch / "phone");
  engine::use_preferences(context,
                          engine::PreferenceStore::open(scratch / "phone" / "prefs.db").value());
  engine::World world(context);
  world.use_real_time();
  AssetBundleManager::Initialize(server.value()->url("/"), 1);

  int failures = 0;
  const std::chrono::microseconds unpaced{0}, hz60{16667};
  std::printf("%8s %11s | %10s %6s | %10s %6s | %10s %6s | %10s %6s | %9s | %9s %7s\n", "size",
              "curl MiB/s", "request", "ratio", "req@60Hz", "ratio", "manager", "ratio", "mgr@60Hz",
              "ratio", "peak KiB", "curl null", "null x");
  for (std::size_t mib : sizes_mib) {
    std::string name = "big" + std::to_string(mib);
    std::string url = server.value()->url("/" + name);
    double curl = 1e9, curl_null = 1e9, request = 1e9, request60 = 1e9, manager = 1e9,
           manager60 = 1e9;
    long peak = 0;
    for (int round = 0; round < rounds; ++round) {
      fs::path out = scratch / "curl.out";
      bool ok = false;
      curl = std::min(curl, run_curl(url, out, ok));
      if (!ok || fs::file_size(out) != fs::file_size(content / name)) ++failures;
      fs::remove(out);
      curl_null = std::min(curl_null, run_curl(url, "/dev/null", ok));
      failures += !ok;
      for (auto [frame, best] : {std::pair{unpaced, &request}, std::pair{hz60, &request60}}) {
        Run r = run_request(world, url, name, frame);
        failures += !r.ok;
        *best = std::min(*best, r.seconds);
        peak = std::max(peak, r.peak_kib);
      }
      for (auto [frame, best] : {std::pair{unpaced, &manager}, std::pair{hz60, &manager60}}) {
        Run r = run_manager(world, name, frame, false);
        failures += !r.ok;
        *best = std::min(*best, r.seconds);
        peak = std::max(peak, r.peak_kib);
      }
    }
    double mb = static_cast<double>(mib);
    // "null x": how many times curl's time to /dev/null the bundle request takes.
    std::printf(
        "%5zu MiB %11.0f | %10.0f %6.2f | %10.0f %6.2f | %10.0f %6.2f | %10.0f %6.2f | %9ld | "
        "%9.0f "
        "%7.2f\n",
        mib, mb / curl, mb / request, curl / request, mb / request60, curl / request60,
        mb / manager, curl / manager, mb / manager60, curl / manager60, peak, mb / curl_null,
        request / curl_null);
  }

  // The cache hit: the manifest is unchanged, so only the manifest crosses the wire.
  std::printf("\ncache hit (manifest unchanged):\n");
  for (std::size_t mib : sizes_mib) {
    std::string name = "big" + std::to_string(mib);
    Run warm = run_manager(world, name, unpaced, false);  // stores the checksum and the copy
    failures += !warm.ok;
    server.value()->reset_traffic();
    Run hit = run_manager(world, name, unpaced, true);
    failures += !hit.ok;
    engine::PathTraffic bundle = server.value()->traffic("/" + name);
    engine::PathTraffic manifest = server.value()->traffic("/" + name + ".manifest");
    if (bundle.requests != 0 || bundle.body_bytes != 0) ++failures;
    std::printf(
        "%5zu MiB: %.1f ms, bundle %llu requests / %llu bytes, manifest %llu request / "
        "%llu bytes, peak %ld KiB\n",
        mib, hit.seconds * 1000, static_cast<unsigned long long>(bundle.requests),
        static_cast<unsigned long long>(bundle.body_bytes),
        static_cast<unsigned long long>(manifest.requests),
        static_cast<unsigned long long>(manifest.body_bytes), hit.peak_kib);
  }
  // A slow link: 256 MiB at 20 MB/s takes about 13 s, far past the 30 s limit's old reading
  // as a limit on the whole transfer at slower speeds; it must simply complete.
  {
    constexpr std::uint64_t kLink = 20'000'000;
    world.service<engine::RequestService>().set_link_speed(kLink);
    Run slow = run_manager(world, "big256", hz60, false);
    world.service<engine::RequestService>().set_link_speed(0);
    failures += !slow.ok;
    std::printf(
        "\n256 MiB on a 20 MB/s link through the manager at 60 Hz: %s in %.1f s (%.1f MB/s), "
        "peak %ld KiB\n",
        slow.ok ? "complete" : "FAILED", slow.seconds, 256.0 * 1.048576 / slow.seconds,
        slow.peak_kib);
  }
  std::printf(
      "\nbest of %d rounds; ratio = throughput / curl's; request = a cached BundleRequest alone,\n"
      "manager = DownloadAssetBundle with its manifest request; frames unpaced (1 ms) or 60 Hz;\n"
      "peak = worst VmHWM above the resident size before the download;\n"
      "curl null = curl -o /dev/null; null x = request time / curl null time (goal: at most 1.5)\n",
      rounds);
  server.value()->stop();
  fs::remove_all(scratch);
  if (failures) std::fprintf(stderr, "%d runs failed\n", failures);
  return failures ? 1 : 0;
}
