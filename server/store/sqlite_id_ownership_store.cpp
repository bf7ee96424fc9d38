/*
 * Keeps one row per partner ID with its secret digest, last-seen time and durable flag, and reads
 * and changes it through five statements prepared once on a single SQLite connection. The
 * constructor opens the file, brings the table up to date and prepares the statements. Each
 * operation then borrows its statement through a short-lived Run, which binds, steps and resets
 * it. Failed opens, binds, steps and commits surface as IdOwnershipError. Writes commit one by one
 * unless together() wraps them in a transaction.
 */
#include "sqlite_id_ownership_store.h"

#include <sqlite3.h>

#include <string_view>

namespace skarvo::server {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS partner_ids (
  digits        TEXT PRIMARY KEY,
  secret_digest BLOB NOT NULL,
  last_seen     INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS partner_ids_by_last_seen ON partner_ids(last_seen);
)sql";

// Owners stored before IDs could be provisional were all reserved for the long period: they stay
// durable.
constexpr const char* kAddDurable = "ALTER TABLE partner_ids ADD COLUMN durable INTEGER NOT NULL DEFAULT 1";

// The message describes the latest failed call on the handle, so call this before using the handle
// again. The handle is null when SQLite could not allocate one.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw IdOwnershipError("partner-ID store: " + std::string(what) + ": " +
                         (db ? sqlite3_errmsg(db) : "out of memory"));
}

// The caller owns the statement and must finalize it before the connection closes.
sqlite3_stmt* prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK)
    fail(db, "prepare");
  return stmt;
}

// Resets the statement whichever way the caller leaves, so it can run again.
class Run {
 public:
  Run(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Run() {
    // Reset leaves bound values in place, so they are cleared too: text and blobs are bound by
    // pointer and would outlive the caller's strings.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Run& text(int index, const std::string& value) {
    // SQLITE_STATIC makes no copy, so the string must stay alive and unchanged until this Run
    // ends.
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC));
    return *this;
  }
  Run& blob(int index, const std::string& value) {
    check(sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC));
    return *this;
  }
  Run& integer(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  // True means a row is ready to read, false that the statement has finished, as a write does on
  // its first step.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "step");
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

bool has_durable_column(sqlite3* db) {
  sqlite3_stmt* stmt = prepare(db, "SELECT 1 FROM pragma_table_info('partner_ids') WHERE name = 'durable'");
  const bool found = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return found;
}

}  // namespace

SqliteIdOwnershipStore::SqliteIdOwnershipStore(const std::filesystem::path& file) {
  const int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  try {
    if (rc != SQLITE_OK) fail(db_, "cannot open " + file.string());
    sqlite3_busy_timeout(db_, 5000);
    char* message = nullptr;
    // NORMAL in WAL mode survives a crash of the server; a power cut may lose the newest claims,
    // which only frees those IDs again for their owners' next registration.
    auto exec = [&](const char* sql) {
      if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string cause = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw IdOwnershipError("partner-ID store " + file.string() + ": " + cause);
      }
    };
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", kSchema}) exec(sql);
    // The schema above creates the table without this column, so a new file gets it here as well.
    // It must exist before the statements below are prepared, since they name it.
    if (!has_durable_column(db_)) exec(kAddDurable);
    find_ = prepare(db_, "SELECT secret_digest, last_seen, durable FROM partner_ids WHERE digits = ?1");
    // Claiming an ID that already has a row replaces its digest and makes it provisional again,
    // even if it was durable.
    claim_ =
        prepare(db_,
                "INSERT INTO partner_ids (digits, secret_digest, last_seen, durable) VALUES (?1, ?2, ?3, 0) "
                "ON CONFLICT (digits) DO UPDATE SET secret_digest = excluded.secret_digest, "
                "last_seen = excluded.last_seen, durable = 0");
    touch_ = prepare(db_, "UPDATE partner_ids SET last_seen = ?2 WHERE digits = ?1");
    durable_ = prepare(db_, "UPDATE partner_ids SET last_seen = ?2, durable = 1 WHERE digits = ?1");
    // With cutoffs 100 and 500, a row last seen at 300 goes if provisional and stays if durable;
    // one seen exactly at its cutoff stays.
    forget_ = prepare(db_,
                      "DELETE FROM partner_ids WHERE (durable = 1 AND last_seen < ?1) OR "
                      "(durable = 0 AND last_seen < ?2)");
  } catch (...) {
    // The destructor does not run when the constructor throws. Statements not yet prepared are
    // null, which finalize ignores.
    for (auto* stmt : {find_, claim_, touch_, durable_, forget_}) sqlite3_finalize(stmt);
    sqlite3_close(db_);
    throw;
  }
}

SqliteIdOwnershipStore::~SqliteIdOwnershipStore() {
  for (auto* stmt : {find_, claim_, touch_, durable_, forget_}) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

std::optional<IdOwner> SqliteIdOwnershipStore::find(const PartnerDigits& id) {
  Run run(db_, find_);
  run.text(1, id);
  if (!run.step()) return std::nullopt;
  IdOwner owner;
  // SQLite returns null for an empty blob. The bytes are copied because they are valid only until
  // the statement is reset on return.
  const auto* digest = static_cast<const char*>(sqlite3_column_blob(find_, 0));
  owner.secret_digest.assign(digest ? digest : "", static_cast<std::size_t>(sqlite3_column_bytes(find_, 0)));
  owner.last_seen = sqlite3_column_int64(find_, 1);
  owner.durable = sqlite3_column_int64(find_, 2) != 0;
  return owner;
}

void SqliteIdOwnershipStore::claim(const PartnerDigits& id, const std::string& secret_digest,
                                   std::int64_t now) {
  Run run(db_, claim_);
  run.text(1, id).blob(2, secret_digest).integer(3, now).step();
}

void SqliteIdOwnershipStore::touch(const PartnerDigits& id, std::int64_t now) {
  // An ID without a row is left alone: the update matches nothing and reports no error.
  Run run(db_, touch_);
  run.text(1, id).integer(2, now).step();
}

void SqliteIdOwnershipStore::make_durable(const PartnerDigits& id, std::int64_t now) {
  Run run(db_, durable_);
  run.text(1, id).integer(2, now).step();
}

// Calls must not nest, as SQLite refuses a BEGIN inside a transaction. An exception from the
// callback undoes its writes and passes on.
void SqliteIdOwnershipStore::together(const std::function<void()>& writes) {
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_, "begin");
  try {
    writes();
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Copied first because the rollback replaces the connection's error message. A failed commit
    // can leave the transaction open, which would make the next BEGIN fail.
    const std::string cause = sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw IdOwnershipError("partner-ID store: commit: " + cause);
  }
}

void SqliteIdOwnershipStore::forget_unseen_since(std::int64_t durable_cutoff,
                                                 std::int64_t provisional_cutoff) {
  Run run(db_, forget_);
  run.integer(1, durable_cutoff).integer(2, provisional_cutoff).step();
}

}  // namespace skarvo::server
