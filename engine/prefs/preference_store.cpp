#include <sqlite3.h>

#include <system_error>
#include <utility>

#include "engine/core/log.h"
#include "engine/prefs/prefs.h"

namespace engine {
namespace {

// Marks a database as one of our preference stores, so that we never add tables to an
// SQLite file that belongs to another program. ('QELP')
constexpr int kApplicationId = 0x51454C50;
constexpr int kSchemaVersion = 1;
// Another process (a second session on the same data folder) may hold the write lock for
// the length of one small transaction; wait for it rather than failing the write.
constexpr int kBusyTimeoutMs = 5000;

// Binds a view as text; an empty view may have a null data pointer, which SQLite would
// store as NULL, so it is bound as "" instead.
int bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  return sqlite3_bind_text64(stmt, index, text.empty() ? "" : text.data(), text.size(),
                             SQLITE_STATIC, SQLITE_UTF8);
}

// Forgets the bound views (they point into the caller's memory) and rewinds.
void release(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

std::string describe(sqlite3* db) {
  return sqlite3_errmsg(db);
}

// Runs a statement without parameters, giving back the first column of its first row.
Result<std::optional<std::string>> query_one(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    std::string message = describe(db);
    sqlite3_finalize(stmt);
    return Error{message};
  }
  std::optional<std::string> first;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    first = text ? std::string(reinterpret_cast<const char*>(text),
                               static_cast<size_t>(sqlite3_column_bytes(stmt, 0)))
                 : std::string();
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
  }
  std::string message = rc == SQLITE_DONE ? std::string() : describe(db);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return Error{message};
  return first;
}

Status exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message ? message : describe(db);
  sqlite3_free(message);
  return Error{text};
}

// Checks that the database is empty or one of ours, and gives an empty one our table.
Status prepare_schema(sqlite3* db) {
  // IMMEDIATE: two processes opening a fresh store at once must not both create it.
  if (Status s = exec(db, "BEGIN IMMEDIATE"); !s) return s;
  auto fail = [db](std::string message) -> Status {
    (void)exec(db, "ROLLBACK");
    return Error{std::move(message)};
  };
  auto app_id = query_one(db, "PRAGMA application_id");
  if (!app_id) return fail(app_id.error());
  auto tables = query_one(db, "SELECT count(*) FROM sqlite_schema");
  if (!tables) return fail(tables.error());
  bool empty = tables.value().value_or("0") == "0";
  if (app_id.value().value_or("0") != std::to_string(kApplicationId)) {
    if (!empty) return fail("it is an SQLite database of another program");
    if (Status s = exec(db,
                        "CREATE TABLE preference ("
                        " key TEXT PRIMARY KEY NOT NULL,"
                        " value NOT NULL"  // no affinity: text stays text, integers stay integers
                        ") WITHOUT ROWID");
        !s)
      return fail(s.error());
    std::string mark = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                       "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
    if (Status s = exec(db, mark.c_str()); !s) return fail(s.error());
  } else {
    auto version = query_one(db, "PRAGMA user_version");
    if (!version) return fail(version.error());
    if (version.value().value_or("0") != std::to_string(kSchemaVersion))
      return fail("its layout version " + version.value().value_or("?") + " is not known here");
  }
  if (Status s = exec(db, "COMMIT"); !s) return fail(s.error());
  return {};
}

}  // namespace

PreferenceStore::PreferenceStore(sqlite3* db, std::string location)
    : db_(db), location_(std::move(location)) {}

PreferenceStore::~PreferenceStore() {
  sqlite3_finalize(select_);
  sqlite3_finalize(upsert_);
  sqlite3_finalize(delete_);
  sqlite3_close_v2(db_);
}

Result<std::unique_ptr<PreferenceStore>> PreferenceStore::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
      return Error{"preference store " + path.string() +
                   ": cannot create its folder: " + ec.message()};
  }
  return open_at(path.string(), true);
}

Result<std::unique_ptr<PreferenceStore>> PreferenceStore::open_in_memory() {
  return open_at(":memory:", false);
}

Result<std::unique_ptr<PreferenceStore>> PreferenceStore::open_at(const std::string& location,
                                                                  bool on_disk) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(location.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // From here the store owns the connection, also on failure.
  std::unique_ptr<PreferenceStore> store(new PreferenceStore(db, location));
  auto fail = [&](const std::string& why) {
    return Error{"preference store " + location + ": " + why};
  };
  if (rc != SQLITE_OK) return fail("cannot open: " + describe(db));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (on_disk && sqlite3_db_readonly(db, "main") == 1) return fail("the file is read-only");

  // The first read of the header tells a foreign or damaged file apart; nothing has been
  // written to it at that point.
  if (Status s = prepare_schema(db); !s)
    return fail("not usable as a preference store: " + s.error());
  auto check = query_one(db, "PRAGMA quick_check");
  if (!check) return fail("not usable as a preference store: " + check.error());
  if (check.value() != "ok")
    return fail("the store is damaged: " + check.value().value_or("no answer"));

  if (on_disk) {
    // WAL: a commit appends to the log and never rewrites pages in place, so a process
    // killed mid-write leaves the last committed state readable. FULL (rather than NORMAL)
    // syncs the log on every commit, so a value also survives a power cut; preference
    // writes are a handful per screen change, so the cost of one fsync each is nothing.
    auto mode = query_one(db, "PRAGMA journal_mode = WAL");
    if (!mode) return fail("cannot switch to write-ahead logging: " + mode.error());
    if (mode.value() != "wal")
      return fail("cannot switch to write-ahead logging (got " + mode.value().value_or("") + ")");
    if (Status s = exec(db, "PRAGMA synchronous = FULL"); !s) return fail(s.error());
  }
  if (Status s = store->prepare_statements(); !s) return fail(s.error());
  return store;
}

Status PreferenceStore::prepare_statements() {
  struct {
    sqlite3_stmt** stmt;
    const char* sql;
  } const statements[] = {
      {&select_, "SELECT value FROM preference WHERE key = ?1"},
      {&upsert_, "INSERT OR REPLACE INTO preference (key, value) VALUES (?1, ?2)"},
      {&delete_, "DELETE FROM preference WHERE key = ?1"},
  };
  for (const auto& s : statements) {
    if (sqlite3_prepare_v3(db_, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.stmt, nullptr) != SQLITE_OK)
      return Error{"cannot prepare \"" + std::string(s.sql) + "\": " + describe(db_)};
  }
  return {};
}

bool PreferenceStore::step_select(std::string_view key) const {
  bind_text(select_, 1, key);
  int rc = sqlite3_step(select_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE)
    log_error("preference store ", location_, ": cannot read \"", key, "\": ", describe(db_));
  return false;
}

bool PreferenceStore::has_key(std::string_view key) const {
  bool found = step_select(key);
  release(select_);
  return found;
}

std::optional<std::string> PreferenceStore::find_text(std::string_view key) const {
  std::optional<std::string> value;
  if (step_select(key) && sqlite3_column_type(select_, 0) == SQLITE_TEXT) {
    const unsigned char* text = sqlite3_column_text(select_, 0);
    value = std::string(reinterpret_cast<const char*>(text),
                        static_cast<size_t>(sqlite3_column_bytes(select_, 0)));
  }
  release(select_);
  return value;
}

std::optional<std::int64_t> PreferenceStore::find_int(std::string_view key) const {
  std::optional<std::int64_t> value;
  if (step_select(key) && sqlite3_column_type(select_, 0) == SQLITE_INTEGER)
    value = sqlite3_column_int64(select_, 0);
  release(select_);
  return value;
}

std::string PreferenceStore::get_text(std::string_view key, std::string_view fallback) const {
  return find_text(key).value_or(std::string(fallback));
}

std::int64_t PreferenceStore::get_int(std::string_view key, std::int64_t fallback) const {
  return find_int(key).value_or(fallback);
}

Status PreferenceStore::run_write(sqlite3_stmt* stmt, std::string_view what, std::string_view key) {
  int rc = sqlite3_step(stmt);
  Status status;
  if (rc != SQLITE_DONE) {
    status = Error{"preference store " + location_ + ": cannot " + std::string(what) + " \"" +
                   std::string(key) + "\": " + describe(db_)};
    log_error(status.error());
  }
  release(stmt);
  return status;
}

Status PreferenceStore::set_text(std::string_view key, std::string_view value) {
  bind_text(upsert_, 1, key);
  bind_text(upsert_, 2, value);
  if (Status s = run_write(upsert_, "store", key); !s) return s;
  notify({PrefsChangeKind::Set, std::string(key), std::string(value), true});
  return {};
}

Status PreferenceStore::set_int(std::string_view key, std::int64_t value) {
  bind_text(upsert_, 1, key);
  sqlite3_bind_int64(upsert_, 2, value);
  if (Status s = run_write(upsert_, "store", key); !s) return s;
  notify({PrefsChangeKind::Set, std::string(key), value, true});
  return {};
}

Status PreferenceStore::remove(std::string_view key) {
  bind_text(delete_, 1, key);
  if (Status s = run_write(delete_, "delete", key); !s) return s;
  bool existed = sqlite3_changes(db_) > 0;
  notify({PrefsChangeKind::Delete, std::string(key), std::monostate{}, existed});
  return {};
}

void PreferenceStore::set_observer(PrefsObserver observer) {
  observer_ = std::move(observer);
}

void PreferenceStore::notify(const PrefsChange& change) {
  if (!observer_) return;
  // A copy, so that an observer replacing itself does not destroy the running function.
  PrefsObserver observer = observer_;
  observer(change);
}

Status PreferenceStore::check_integrity() const {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Error{"preference store " + location_ + ": " + describe(db_)};
  }
  std::string problems;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* line = sqlite3_column_text(stmt, 0);
    std::string text = line ? reinterpret_cast<const char*>(line) : "";
    if (text != "ok") problems += (problems.empty() ? "" : "; ") + text;
  }
  if (rc != SQLITE_DONE) problems += (problems.empty() ? "" : "; ") + describe(db_);
  sqlite3_finalize(stmt);
  if (!problems.empty()) return Error{"preference store " + location_ + ": " + problems};
  return {};
}

}  // namespace engine
