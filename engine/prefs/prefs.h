// The persistent preference store: text and 64-bit integer values by key, kept in SQLite.
//
// Every write is its own committed transaction, so a value is on disk when the setter
// returns and a process killed in the middle of a write leaves the previous value intact.
// Text and integer entries are distinct: reading an integer key as text gives the fallback
// (or nothing), and the other way round. Use from the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace engine {

class Context;

enum class PrefsChangeKind { Set, Delete };

// What a committed write did, for observers such as the runner's trace.
struct PrefsChange {
  PrefsChangeKind kind = PrefsChangeKind::Set;
  std::string key;
  // Set: the stored text or integer. Delete: monostate.
  std::variant<std::monostate, std::string, std::int64_t> value;
  // Delete: whether an entry was there to remove. Set: always true.
  bool existed = true;
};

using PrefsObserver = std::function<void(const PrefsChange&)>;

class PreferenceStore {
 public:
  // Opens the store at `path`, creating the file (and missing parent folders) when absent.
  // A file that is not a sound SQLite store is an error and is left untouched.
  static Result<std::unique_ptr<PreferenceStore>> open(const std::filesystem::path& path);
  // A store that lives only as long as the object (nothing is written to disk).
  static Result<std::unique_ptr<PreferenceStore>> open_in_memory();

  ~PreferenceStore();
  PreferenceStore(const PreferenceStore&) = delete;
  PreferenceStore& operator=(const PreferenceStore&) = delete;

  // Whether an entry of either type exists under `key`.
  bool has_key(std::string_view key) const;

  // The value under `key` when it is an entry of that type.
  std::optional<std::string> find_text(std::string_view key) const;
  std::optional<std::int64_t> find_int(std::string_view key) const;

  // The value under `key`, or `fallback` when absent or of the other type.
  std::string get_text(std::string_view key, std::string_view fallback = {}) const;
  std::int64_t get_int(std::string_view key, std::int64_t fallback = 0) const;

  // Store a value, replacing any entry under `key` whatever its type. A failure is also
  // logged, so callers that have nothing better to do may ignore the status.
  Status set_text(std::string_view key, std::string_view value);
  Status set_int(std::string_view key, std::int64_t value);
  // Removes the entry under `key`; removing an absent key is not an error.
  Status remove(std::string_view key);

  // Called after each write has committed (also for removing an absent key). One observer;
  // an empty function removes it. The observer may read and write the store.
  void set_observer(PrefsObserver observer);

  // SQLite's full consistency check; an error text lists what is wrong.
  Status check_integrity() const;

  // The file path, or ":memory:".
  const std::string& location() const { return location_; }

 private:
  PreferenceStore(sqlite3* db, std::string location);
  static Result<std::unique_ptr<PreferenceStore>> open_at(const std::string& location,
                                                          bool on_disk);
  Status prepare_statements();
  // Reads the entry under `key`: runs select_ and leaves it positioned on the row.
  bool step_select(std::string_view key) const;
  Status run_write(sqlite3_stmt* stmt, std::string_view what, std::string_view key);
  void notify(const PrefsChange& change);

  sqlite3* db_ = nullptr;
  std::string location_;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  PrefsObserver observer_;
};

// The context's store, which the application reads and writes. When none was given, the
// first call opens an in-memory store and logs a warning: values then last only for the
// run, which is right for tools and tests that never asked for persistence.
PreferenceStore& preferences(Context& context);

// Makes `store` the context's store, closing the one it had.
PreferenceStore& use_preferences(Context& context, std::unique_ptr<PreferenceStore> store);

}  // namespace engine
