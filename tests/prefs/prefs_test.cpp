/*
 * Drives a SQLite-backed preference store through its public calls against real files: typed
 * entries, exact values after reopening, change notices, refusal of unusable files, and the store
 * held by an engine context. gtest builds a new fixture for each test, so each one starts with its
 * own temporary folder and a store path inside it. Tests of persistence let the store go out of
 * scope before opening the path again, so the second store can only know what reached the file.
 * Tests of refusal first put something else at the path, then check the error text and that the
 * thing is still there.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/prefs/prefs.h"
#include "temp_folder.h"

namespace {

using engine::PreferenceStore;
using engine::PrefsChange;
using engine::PrefsChangeKind;

// A failed open is recorded with its message but does not stop the test; the caller gets null and
// has to check the pointer before using it.
std::unique_ptr<PreferenceStore> open_store(const std::filesystem::path& path) {
  auto store = PreferenceStore::open(path);
  EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error());
  return store.ok() ? std::move(store).value() : nullptr;
}

// Binary mode keeps every byte as it is on disk, so two results can be compared exactly. A file
// that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the whole file. The stream is a temporary that is closed at the end of the statement,
// so the bytes are out before the next call opens the file.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class PreferenceStoreTest : public ::testing::Test {
 protected:
  TempFolder dir_;
  // Built from dir_, which therefore has to be declared first. Only the name is made here; no file
  // exists until a test creates one.
  std::filesystem::path path_ = dir_ / "prefs.sqlite";
};

TEST_F(PreferenceStoreTest, TextAndIntegerEntriesAreDistinct) {
  auto store = open_store(path_);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set_text("CONTENT_ID", "42"));
  ASSERT_TRUE(store->set_int("VR_MODE", 1));

  EXPECT_TRUE(store->has_key("CONTENT_ID"));
  EXPECT_TRUE(store->has_key("VR_MODE"));
  EXPECT_EQ(store->find_text("CONTENT_ID"), "42");
  EXPECT_EQ(store->find_int("CONTENT_ID"), std::nullopt);  // text "42" is not an integer
  // The fallback is returned for an entry of the other type just as for a missing key.
  EXPECT_EQ(store->get_int("CONTENT_ID", -7), -7);
  EXPECT_EQ(store->find_int("VR_MODE"), 1);
  EXPECT_EQ(store->find_text("VR_MODE"), std::nullopt);
  EXPECT_EQ(store->get_text("VR_MODE", "fallback"), "fallback");

  EXPECT_FALSE(store->has_key("MARKER_INFO"));
  EXPECT_EQ(store->get_text("MARKER_INFO", "none"), "none");
  EXPECT_EQ(store->get_int("MARKER_INFO", 9), 9);

  // Writing the other type replaces the entry.
  ASSERT_TRUE(store->set_int("CONTENT_ID", 5));
  EXPECT_EQ(store->find_text("CONTENT_ID"), std::nullopt);
  EXPECT_EQ(store->find_int("CONTENT_ID"), 5);
  ASSERT_TRUE(store->set_text("CONTENT_ID", "back"));
  EXPECT_EQ(store->find_int("CONTENT_ID"), std::nullopt);
  EXPECT_EQ(store->find_text("CONTENT_ID"), "back");
}

TEST_F(PreferenceStoreTest, KeysAndValuesSurviveReopeningExactly) {
  using namespace std::string_literals;
  // Keys and values that careless handling would change: quotes would break SQL built by joining
  // strings, "a%" and "a_" would both match "ab" in a LIKE lookup, and "CONTENT_ID" and
  // "content_id" would merge if case were ignored. The s suffix keeps the two nul bytes, giving a
  // value of 5 bytes instead of 1.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"plain", "value"},
      {"empty value", ""},
      {"", "empty key"},
      {"japanese", "カメラへのアクセスを許可してください"},
      {"embedded nul", "a\0b\0c"s},
      {"'; DROP TABLE preference; --", "\"); DELETE FROM preference; --"},
      {"a%", "percent"},
      {"a_", "underscore"},
      {"ab", "not matched by a% or a_"},
      {"CONTENT_ID", "content_id differs in case"},
      {"content_id", "lower case"},
      {"long", std::string(200000, 'x') + "end"},
  };
  // The two 64-bit limits would be damaged by a detour through a 32-bit integer or a double.
  const std::vector<std::pair<std::string, std::int64_t>> ints = {
      {"zero", 0},
      {"minus one", -1},
      {"max", std::numeric_limits<std::int64_t>::max()},
      {"min", std::numeric_limits<std::int64_t>::min()},
  };
  {
    // This store is destroyed at the end of the block, so the checks below read from a newly
    // opened one.
    auto store = open_store(path_);
    ASSERT_TRUE(store);
    for (const auto& [key, value] : texts) ASSERT_TRUE(store->set_text(key, value)) << key;
    for (const auto& [key, value] : ints) ASSERT_TRUE(store->set_int(key, value)) << key;
  }
  auto store = open_store(path_);
  ASSERT_TRUE(store);
  // Reading starts only after all writes are done, so a key that overwrote a similar one would be
  // noticed here.
  for (const auto& [key, value] : texts) EXPECT_EQ(store->find_text(key), value) << key;
  for (const auto& [key, value] : ints) EXPECT_EQ(store->find_int(key), value) << key;
  // "a" was never written, though three of the keys begin with it.
  EXPECT_FALSE(store->has_key("a"));
  EXPECT_TRUE(store->check_integrity());
}

TEST_F(PreferenceStoreTest, RemovedKeysStayRemovedAfterReopening) {
  {
    auto store = open_store(path_);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->set_text("MARKER_INFO", "{}"));
    ASSERT_TRUE(store->set_int("VR_MODE", 0));
    ASSERT_TRUE(store->remove("MARKER_INFO"));
    // Removing a key that does not exist counts as success.
    ASSERT_TRUE(store->remove("never written"));
    EXPECT_FALSE(store->has_key("MARKER_INFO"));
  }
  auto store = open_store(path_);
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->has_key("MARKER_INFO"));
  // A stored 0 is a present entry, distinct from the nullopt of a missing one.
  EXPECT_EQ(store->find_int("VR_MODE"), 0);
}

TEST_F(PreferenceStoreTest, ObserverSeesEachWriteAfterItCommitted) {
  auto store = open_store(path_);
  ASSERT_TRUE(store);
  std::vector<PrefsChange> changes;
  std::vector<std::string> seen_elsewhere;
  // Runs inside the writing call itself: the counts below are checked straight after the writes,
  // with no waiting. It holds references to the two vectors, which have to outlive its use.
  store->set_observer([&](const PrefsChange& change) {
    changes.push_back(change);
    // A second connection only sees committed data.
    auto other = open_store(path_);
    ASSERT_TRUE(other);
    seen_elsewhere.push_back(other->has_key(change.key) ? "present" : "absent");
  });

  ASSERT_TRUE(store->set_text("META_DATA", "{\"type\":1}"));
  ASSERT_TRUE(store->set_int("VR_MODE", 1));
  ASSERT_TRUE(store->remove("META_DATA"));
  // The second removal finds nothing to delete but is still reported, with existed false.
  ASSERT_TRUE(store->remove("META_DATA"));

  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].kind, PrefsChangeKind::Set);
  EXPECT_EQ(changes[0].key, "META_DATA");
  EXPECT_EQ(std::get<std::string>(changes[0].value), "{\"type\":1}");
  EXPECT_EQ(changes[1].kind, PrefsChangeKind::Set);
  EXPECT_EQ(std::get<std::int64_t>(changes[1].value), 1);
  EXPECT_EQ(changes[2].kind, PrefsChangeKind::Delete);
  EXPECT_TRUE(changes[2].existed);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(changes[2].value));
  EXPECT_EQ(changes[3].kind, PrefsChangeKind::Delete);
  EXPECT_FALSE(changes[3].existed);
  EXPECT_EQ(seen_elsewhere, (std::vector<std::string>{"present", "present", "absent", "absent"}));

  // A null observer ends the notices, so the next write leaves the count at 4.
  store->set_observer(nullptr);
  ASSERT_TRUE(store->set_int("VR_MODE", 0));
  EXPECT_EQ(changes.size(), 4u);
}

// Files that must not be taken as a store: open fails with a message naming the file, and
// the file is left exactly as it was.
class BadStoreFileTest : public PreferenceStoreTest {
 protected:
  // Needs the unwanted file to be at path_ already. The bytes are read before the open attempt, so
  // any change made by it shows in the comparison. The "-wal" check covers the companion file
  // SQLite creates beside a database in write-ahead mode.
  void expect_rejected(const std::string& why_fragment) {
    std::string before = read_file(path_);
    auto store = PreferenceStore::open(path_);
    ASSERT_FALSE(store.ok());
    EXPECT_NE(store.error().find(path_.string()), std::string::npos) << store.error();
    EXPECT_NE(store.error().find(why_fragment), std::string::npos) << store.error();
    EXPECT_EQ(read_file(path_), before);
    EXPECT_FALSE(std::filesystem::exists(path_.string() + "-wal"));
  }
};

TEST_F(BadStoreFileTest, TextFileIsRejected) {
  std::string text;
  // About 7.9 KB of text, far more than SQLite's 100-byte header, so the file is not refused
  // merely for being short.
  for (int i = 0; i < 200; ++i)
    text += "this is the user's notes file, line " + std::to_string(i) + "\n";
  write_file(path_, text);
  expect_rejected("not usable as a preference store");
}

TEST_F(BadStoreFileTest, DatabaseOfAnotherProgramIsRejected) {
  sqlite3* db = nullptr;
  // This is a well-formed SQLite database, so it can only be told apart by what it contains.
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE photos (id INTEGER); INSERT INTO photos VALUES (1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before the check, so that no second connection is open while the bytes are compared.
  sqlite3_close(db);
  expect_rejected("another program");
}

TEST_F(BadStoreFileTest, DamagedStoreIsRejected) {
  {
    auto store = open_store(path_);
    ASSERT_TRUE(store);
    // 300 values of 600 bytes make at least 180,000 bytes, enough to spread the table over many
    // pages.
    for (int i = 0; i < 300; ++i)
      ASSERT_TRUE(store->set_text("key" + std::to_string(i), std::string(600, 'a' + i % 26)));
  }
  std::string bytes = read_file(path_);
  // SQLite's default page size; the offsets below are counted in it.
  const size_t page = 4096;
  ASSERT_GT(bytes.size(), 6 * page);
  // Pages 3 and 4 hold part of the table; the header page stays readable.
  for (size_t i = 2 * page; i < 4 * page; ++i) bytes[i] = static_cast<char>(0xA5 ^ (i * 31));
  // Bytes 8192 to 16383 have been overwritten in place, so the length is unchanged and only the
  // content is wrong.
  write_file(path_, bytes);
  expect_rejected("");
}

TEST_F(BadStoreFileTest, FolderIsRejected) {
  std::filesystem::create_directory(path_);
  // The checks are written out here because the shared helper compares file bytes, which a folder
  // does not have.
  auto store = PreferenceStore::open(path_);
  ASSERT_FALSE(store.ok());
  EXPECT_NE(store.error().find(path_.string()), std::string::npos) << store.error();
  EXPECT_TRUE(std::filesystem::is_directory(path_));
}

TEST_F(PreferenceStoreTest, OpenCreatesMissingFolders) {
  // Neither "a" nor "a/b" exists yet, so two levels have to be made.
  auto store = open_store(dir_ / "a/b/prefs.sqlite");
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set_int("k", 3));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "a/b/prefs.sqlite"));
}

using ContextStoreTest = PreferenceStoreTest;

TEST_F(ContextStoreTest, FallsBackToMemoryWithAWarning) {
  engine::Context context;
  // Has to exist before the first preferences() call, which is the one that logs the warning.
  engine::LogCapture log;
  engine::PreferenceStore& store = engine::preferences(context);
  EXPECT_EQ(store.location(), ":memory:");
  EXPECT_TRUE(log.contains("in-memory", engine::LogLevel::Warning));
  ASSERT_TRUE(store.set_text("k", "v"));
  EXPECT_EQ(engine::preferences(context).get_text("k"), "v");
  EXPECT_EQ(&engine::preferences(context), &store);  // the fallback is made once
}

TEST_F(ContextStoreTest, GivenStoreIsTheOneUsedAndContextsShareNothing) {
  engine::Context context;
  auto first = open_store(path_);
  ASSERT_TRUE(first);
  // Ownership moves to the context in the next statement, so the address is kept for the identity
  // check.
  PreferenceStore* raw = first.get();
  engine::use_preferences(context, std::move(first));
  EXPECT_EQ(&engine::preferences(context), raw);
  ASSERT_TRUE(engine::preferences(context).set_int("VR_MODE", 1));

  engine::Context other;
  engine::use_preferences(other, open_store(dir_ / "other.sqlite"));
  EXPECT_FALSE(engine::preferences(other).has_key("VR_MODE"));
  EXPECT_EQ(engine::preferences(context).find_int("VR_MODE"), 1);

  engine::use_preferences(context, open_store(dir_ / "third.sqlite"));
  EXPECT_FALSE(engine::preferences(context).has_key("VR_MODE")) << "the new store replaced it";
}

}  // namespace
