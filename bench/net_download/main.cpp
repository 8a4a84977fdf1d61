// Downloads large files from an HttpServer on 127.0.0.1 with HttpClient (streaming to a file,
// polled at 60 Hz like a frame loop) and with the curl command-line tool from the same server,
// and compares throughput and the client's peak memory. Usage: bench_net_download [rounds]
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/http_client.h"
#include "engine/net/http_server.h"

#include "bench/common/bench_support.h"


namespace {

using bench::reset_peak;
using bench::seconds_since;
using bench::status_kib;
using bench::write_random_file;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ClientRun {
  double seconds_to_last_byte = 0;
  double seconds_to_done = 0;  // as seen by the 60 Hz poll loop
  long peak_kib_above_baseline = 0;
  bool ok = false;
};

// Streams to `out_path`, or keeps the body in memory when it is empty (the reference that shows
// what the peak reading catches).
ClientRun run_client(const std::string& url, const fs::path& out_path, std::uint64_t size) {
  ClientRun run;
  std::FILE* out = out_path.empty() ? nullptr : std::fopen(out_path.c_str(), "wb");
  if (!out_path.empty() && !out) return run;
  std::atomic<std::int64_t> last_byte_ns{0};

  bool peak_reset = reset_peak();
  long baseline = status_kib("VmRSS");
  long sampled_peak = baseline;
  Clock::time_point start = Clock::now();
  // Made after the baseline, so that its thread and buffers count.
  engine::HttpClient client;
  // A body kept in memory is bounded; the reference keeps its 64 MiB whole.
  engine::RequestOptions options{.timeout_seconds = 600, .max_body_bytes = 128u << 20};
  if (out) {
    options.sink = [&](const char* data, std::size_t n) {
      if (std::fwrite(data, 1, n, out) != n) return false;
      last_byte_ns = (Clock::now() - start).count();
      return true;
    };
  }
  auto request = client.get(url, std::move(options));
  while (!request->done()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    client.poll();
    sampled_peak = std::max(sampled_peak, status_kib("VmRSS"));
  }
  run.seconds_to_done = seconds_since(start);
  run.seconds_to_last_byte = out ? last_byte_ns.load() / 1e9 : run.seconds_to_done;
  long peak = peak_reset ? std::max(status_kib("VmHWM"), sampled_peak) : sampled_peak;
  run.peak_kib_above_baseline = peak - baseline;
  run.ok = !request->error() && request->bytes_received() == size;
  if (out) {
    std::fclose(out);
    run.ok = run.ok && (!fs::is_regular_file(out_path) || fs::file_size(out_path) == size);
  } else {
    run.ok = run.ok && request->body_text().size() == size;
  }
  if (request->error()) std::fprintf(stderr, "client: %s\n", request->error()->c_str());
  return run;
}

// curl's time for `url`, with the file it wrote checked for the expected size.
double timed_curl(const std::string& url, const fs::path& out_path, std::uint64_t size, bool& ok) {
  double seconds = bench::run_curl(url, out_path, ok);
  std::error_code ec;
  ok = ok && (!fs::is_regular_file(out_path) || fs::file_size(out_path, ec) == size);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char scratch_template[] = "/tmp/qel-bench-net-XXXXXX";
  if (!mkdtemp(scratch_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path scratch = scratch_template;
  fs::path content = scratch / "content";
  fs::create_directories(content);

  const std::vector<std::size_t> sizes_mib = {64, 256};
  for (std::size_t mib : sizes_mib) {
    if (!write_random_file(content / ("file" + std::to_string(mib)), mib)) {
      std::fprintf(stderr, "cannot write the %zu MiB file in %s\n", mib, content.c_str());
      return 1;
    }
  }
  auto handler = engine::StaticFolderHandler::create(content);
  auto server = engine::HttpServer::start(handler.value());
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }

  int failures = 0;
  // To a file is what a bundle download does; to /dev/null shows the transfer alone.
  for (bool to_file : {true, false}) {
    std::printf("\n%s\n", to_file ? "streaming to a file:" : "streaming to /dev/null:");
    std::printf("%8s %12s %12s %12s %8s %8s %12s\n", "size", "curl MiB/s", "last byte", "done@60Hz",
                "ratio", "ratio60", "peak KiB");
    for (std::size_t mib : sizes_mib) {
      std::string url = server.value()->url("/file" + std::to_string(mib));
      std::uint64_t size = static_cast<std::uint64_t>(mib) << 20;
      fs::path out = to_file ? scratch / "out" : fs::path("/dev/null");
      double best_curl = 1e9, best_last = 1e9, best_done = 1e9;
      long worst_peak = 0;
      for (int round = 0; round < rounds; ++round) {
        // Alternating who goes first evens out page-cache and write-back effects.
        for (int turn = 0; turn < 2; ++turn) {
          if (to_file) fs::remove(out);
          if ((turn == 0) == (round % 2 == 0)) {
            bool ok = false;
            double t = timed_curl(url, out, size, ok);
            if (!ok) ++failures;
            best_curl = std::min(best_curl, t);
          } else {
            ClientRun run = run_client(url, out, size);
            if (!run.ok) ++failures;
            best_last = std::min(best_last, run.seconds_to_last_byte);
            best_done = std::min(best_done, run.seconds_to_done);
            worst_peak = std::max(worst_peak, run.peak_kib_above_baseline);
          }
          if (to_file) fs::remove(out);
        }
      }
      double mb = static_cast<double>(mib);
      std::printf("%5zu MiB %12.0f %12.0f %12.0f %8.2f %8.2f %12ld\n", mib, mb / best_curl,
                  mb / best_last, mb / best_done, best_curl / best_last, best_curl / best_done,
                  worst_peak);
    }
  }
  std::printf("\n");
  // Reference for the memory reading: the same client keeping a 64 MiB body in memory.
  ClientRun in_memory = run_client(server.value()->url("/file64"), {}, 64ull << 20);
  if (!in_memory.ok) ++failures;
  std::printf("%8s %12s %12s %12.0f %8s %8s %12ld  (body kept in memory)\n", "64 MiB", "", "",
              64 / in_memory.seconds_to_done, "", "", in_memory.peak_kib_above_baseline);

  std::printf(
      "best of %d rounds; ratio = client throughput / curl throughput (last byte, and\n"
      "done as seen by a 60 Hz poll); peak = the client's worst VmHWM above its baseline\n",
      rounds);
  server.value()->stop();
  fs::remove_all(scratch);
  if (failures) std::fprintf(stderr, "%d downloads failed\n", failures);
  return failures ? 1 : 0;
}
