// A writer process killed in the middle of a write must leave a sound store in which every
// key holds one complete value, and every write it had finished must still be there.
//
// The writer kills itself with SIGKILL from inside SQLite's own write system call (the unix
// VFS lets a program replace it), at a different write in each round and, in every other
// round, after writing only half of the buffer; so every step of a commit gets hit, which
// a kill timed from outside would almost never do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/prefs/prefs.h"
#include "temp_folder.h"

namespace {

constexpr int kKeys = 6;
constexpr int kRounds = 40;

std::string key_name(int k) {
  return "km_assetbundleversioncache_bundle" + std::to_string(k);
}

// A value that can be checked for completeness: its generation, its key, a body whose
// length and bytes follow from both, and an end mark. Lengths span several pages.
std::string make_value(std::int64_t gen, int k) {
  size_t length = 3000 + static_cast<size_t>((gen * 7919 + k * 104729) % 15000);
  std::string value =
      std::to_string(gen) + ":" + std::to_string(k) + ":" + std::to_string(length) + "|";
  for (size_t i = 0; i < length; ++i)
    value += static_cast<char>('a' + (gen * 31 + k * 17 + static_cast<std::int64_t>(i)) % 26);
  return value + "|end";
}

// The generation of a complete value written for key `k`, or nothing if it is not one.
std::optional<std::int64_t> parse_value(const std::string& value, int k) {
  std::int64_t gen = 0;
  try {
    gen = std::stoll(value.substr(0, value.find(':')));
  } catch (...) {
    return std::nullopt;
  }
  if (value != make_value(gen, k)) return std::nullopt;
  return gen;
}

struct Report {
  std::int64_t gen;
  std::int32_t key;
};

// --- The writer's fatal write ----------------------------------------------------------

using Pwrite64 = ssize_t (*)(int, const void*, size_t, off64_t);
using Write = ssize_t (*)(int, const void*, size_t);
Pwrite64 real_pwrite64 = nullptr;
Write real_write = nullptr;
long writes_left = 0;
bool tear_last_write = false;

// Counts down; the last write lands (wholly or half) and the process dies on the spot.
bool last_write(size_t& n) {
  if (--writes_left != 0) return false;
  if (tear_last_write) n /= 2;
  return true;
}

ssize_t fatal_pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
  if (!last_write(n)) return real_pwrite64(fd, buf, n, offset);
  real_pwrite64(fd, buf, n, offset);
  raise(SIGKILL);
  return -1;
}

ssize_t fatal_write(int fd, const void* buf, size_t n) {
  if (!last_write(n)) return real_write(fd, buf, n);
  real_write(fd, buf, n);
  raise(SIGKILL);
  return -1;
}

void arm_fatal_write(long nth, bool tear) {
  writes_left = nth;
  tear_last_write = tear;
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  real_pwrite64 = reinterpret_cast<Pwrite64>(vfs->xGetSystemCall(vfs, "pwrite64"));
  real_write = reinterpret_cast<Write>(vfs->xGetSystemCall(vfs, "write"));
  if (!real_pwrite64 || !real_write ||
      vfs->xSetSystemCall(vfs, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(fatal_pwrite64)) !=
          SQLITE_OK ||
      vfs->xSetSystemCall(vfs, "write", reinterpret_cast<sqlite3_syscall_ptr>(fatal_write)) !=
          SQLITE_OK)
    _exit(5);
}

// Child: writes key after key, generation after generation, from `first` on, reporting
// each committed write on `fd`, until its fatal write. Never returns.
[[noreturn]] void run_writer(const std::filesystem::path& path, Report first, long nth, bool tear,
                             int fd) {
  arm_fatal_write(nth, tear);
  auto store = engine::PreferenceStore::open(path);
  if (!store) _exit(2);
  for (std::int64_t gen = first.gen;; ++gen) {
    for (int k = gen == first.gen ? first.key : 0; k < kKeys; ++k) {
      if (!(*store)->set_text(key_name(k), make_value(gen, k))) _exit(3);
      Report report{gen, k};
      if (write(fd, &report, sizeof report) != sizeof report) _exit(4);
    }
  }
}

TEST(PreferenceStoreCrash, KilledWriterLeavesWholeValuesAndKeepsCommittedWrites) {
  TempFolder dir;
  const auto path = dir / "prefs.sqlite";
  Report next{1, 0};                            // the write that continues the sequence
  std::array<std::int64_t, kKeys> committed{};  // newest generation reported per key

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      run_writer(path, next, 1 + round * 4, round % 2 == 1, fds[1]);
    }
    close(fds[1]);
    Report report{};
    while (read(fds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report))
      committed[report.key] = report.gen;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "writer ended otherwise: status " << status;

    auto store = engine::PreferenceStore::open(path);
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_TRUE((*store)->check_integrity());
    std::array<std::int64_t, kKeys> stored{};
    for (int k = 0; k < kKeys; ++k) {
      auto text = (*store)->find_text(key_name(k));
      if (committed[k] == 0 && !text) continue;  // never written yet
      ASSERT_TRUE(text) << "key " << k << " lost";
      auto gen = parse_value(*text, k);
      ASSERT_TRUE(gen) << "key " << k << " holds a partial value";
      EXPECT_GE(*gen, committed[k]) << "key " << k << " lost a committed write";
      stored[k] = *gen;
    }
    // Writes went key by key, generation by generation: the store must show one point of
    // that sequence, i.e. generations fall by at most one, once, from the first key on.
    for (int k = 1; k < kKeys; ++k) {
      EXPECT_LE(stored[k], stored[k - 1]);
      EXPECT_GE(stored[k], stored[0] - 1);
    }
    next = {stored[0] + 1, 0};
    for (int k = 1; k < kKeys; ++k) {
      if (stored[k] < stored[0]) {
        next = {stored[0], k};
        break;
      }
    }
  }
  EXPECT_GT(next.gen, 10) << "the writers got too little done to test anything";
}

}  // namespace
