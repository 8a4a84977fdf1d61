// Pieces the benchmark programs share: wall-clock seconds, the process's memory figures from
// /proc/self/status, incompressible test files, and running other programs.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.starts_with(prefix)) return std::atol(line.c_str() + prefix.size());
  return -1;
}

// Resets VmHWM to the current RSS, so that the next read shows the peak of what follows.
inline bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// `mib` MiB of random bytes (they do not compress, like real media).
inline bool write_random_file(const std::filesystem::path& path, std::size_t mib) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(mib);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::size_t i = 0; i < mib; ++i) {
    for (auto& word : block) word = rng();
    out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
  }
  return static_cast<bool>(out);
}

// Runs the program args[0] (looked up on PATH) with the rest as its arguments and waits for
// it: true when it exited with status 0.
inline bool run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `curl -s --noproxy '*' -o OUT URL` and returns its wall-clock seconds (starting the
// process included, as a user would see it); `ok` tells whether curl succeeded.
inline double run_curl(const std::string& url, const std::filesystem::path& out_path, bool& ok) {
  Clock::time_point start = Clock::now();
  ok = run_program({"curl", "-s", "--noproxy", "*", "-o", out_path.string(), url});
  return seconds_since(start);
}

}  // namespace bench
