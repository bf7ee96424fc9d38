#include "sqlite_account_store.h"

#include <sqlite3.h>

#include <array>
#include <string_view>

namespace skarvo::server::accounts {
namespace {

// Each entry moves the schema one version up; never edit one that has shipped, append instead.
constexpr std::array<std::string_view, 3> kMigrations = {
    R"sql(
CREATE TABLE accounts (
  id            INTEGER PRIMARY KEY,
  name          TEXT NOT NULL,
  email         TEXT NOT NULL COLLATE NOCASE UNIQUE,
  password_hash TEXT NOT NULL,
  created_at    INTEGER NOT NULL
);
CREATE TABLE tokens (
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
);
CREATE INDEX tokens_by_expiry ON tokens(expires_at);
CREATE TABLE devices (
  id              INTEGER PRIMARY KEY,
  account_id      INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id       TEXT NOT NULL,
  device_digits   TEXT NOT NULL,
  alias           TEXT NOT NULL,
  platform        TEXT NOT NULL,
  sealed_password BLOB,
  created_at      INTEGER NOT NULL,
  UNIQUE (account_id, device_digits)
);
)sql",
    R"sql(
ALTER TABLE tokens ADD COLUMN created_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tokens ADD COLUMN label TEXT NOT NULL DEFAULT '';
CREATE INDEX tokens_by_account ON tokens(account_id);
)sql",
    R"sql(
ALTER TABLE accounts ADD COLUMN vault_salt TEXT NOT NULL DEFAULT '';
ALTER TABLE accounts ADD COLUMN vault_key TEXT NOT NULL DEFAULT '';
ALTER TABLE devices ADD COLUMN password_box TEXT NOT NULL DEFAULT '';
)sql",
};

// Must be called before anything else uses the connection, since sqlite3_errmsg describes the most
// recent failure on it.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw StoreError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Runs SQL that needs no parameters and returns no rows of interest. sqlite3_exec accepts several
// statements in one string, which the migration steps depend on, and stops at the first that
// fails.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied before sqlite3_free releases SQLite's own buffer; freeing a null message does
    // nothing.
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw StoreError(std::string("SQLite: ") + text);
  }
}

// Owns one prepared statement and finalizes it on every way out, exceptions included. Bind indexes
// count from 1 as in ?1, while result columns count from 0.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // The length is passed because a string_view need not end in a NUL. SQLite keeps its own copy
    // of the text, so sql may be a temporary. When preparing fails stmt_ stays null, and there is
    // nothing to finalize.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
      fail(db, "SQLite prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's string need not
    // outlive the bind.
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // An empty vector is stored as NULL, and blob() turns NULL back into an empty vector.
  Statement& bind(int index, const std::vector<unsigned char>& value) {
    if (value.empty())
      check(sqlite3_bind_null(stmt_, index));
    else
      check(sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True while a row is available.
  bool step() {
    // fail() does not return, so false means only that the statement ran to its end.
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    last_error_ = rc;
    fail(db_, "SQLite step");
  }
  // Like step(), but reports a UNIQUE violation instead of throwing.
  bool step_unique(bool& duplicate) {
    int rc = sqlite3_step(stmt_);
    // sqlite3_step reports just the general constraint code here, so the extended code is needed
    // to tell a UNIQUE violation from, say, a NOT NULL one, which still throws. False alone is
    // ambiguous: the caller has to look at duplicate to know whether the statement simply
    // finished.
    duplicate = (rc == SQLITE_CONSTRAINT && sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE);
    if (duplicate) return false;
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "SQLite step");
  }
  std::int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) {
    // The text is fetched before its length is asked for, because fetching may convert the value
    // and change the byte count. The pointer is valid only until the next step, hence the copy.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  std::vector<unsigned char> blob(int column) {
    auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
    return p ? std::vector<unsigned char>(p, p + sqlite3_column_bytes(stmt_, column))
             : std::vector<unsigned char>();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, "SQLite bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int last_error_ = 0;
};

// Columns are read by position and must stay in the order of kAccountColumns.
Account read_account(Statement& s) {
  return Account{s.integer(0), s.text(1), s.text(2), s.text(3), Vault{s.text(4), s.text(5)}};
}

constexpr std::string_view kAccountColumns = "id, name, email, password_hash, vault_salt, vault_key";

// Positions follow kDeviceColumns, shared by list_devices and the RETURNING clause of save_device.
DeviceRecord read_device(Statement& s) {
  DeviceRecord d;
  d.id = s.integer(0);
  d.account_id = s.integer(1);
  d.device_id = s.text(2);
  d.device_digits = s.text(3);
  d.alias = s.text(4);
  d.platform = s.text(5);
  d.sealed_password = s.blob(6);
  d.password_box = s.text(7);
  return d;
}

constexpr std::string_view kDeviceColumns =
    "id, account_id, device_id, device_digits, alias, platform, sealed_password, password_box";

}  // namespace

SqliteAccountStore::SqliteAccountStore(const std::filesystem::path& file) {
  int rc = sqlite3_open_v2(file.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails. It carries the error text, so the
    // message is copied before the handle is closed.
    std::string cause = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("cannot open " + file.string() + ": " + cause);
  }
  try {
    // Waits up to 5000 ms for a lock held by another connection instead of failing at once. Set
    // first, so that it also covers the statements below.
    sqlite3_busy_timeout(db_, 5000);
    exec(db_, "PRAGMA journal_mode=WAL");
    // FULL: a write the client saw acknowledged survives a power cut as well as a crash.
    exec(db_, "PRAGMA synchronous=FULL");
    // SQLite leaves foreign keys off unless a connection asks for them; without this the
    // REFERENCES and ON DELETE CASCADE clauses would have no effect. It is ignored inside a
    // transaction, so it has to come before migrate().
    exec(db_, "PRAGMA foreign_keys=ON");
    // Replaced secrets (a password sealed by an earlier version) must not linger in free pages.
    exec(db_, "PRAGMA secure_delete=ON");
    migrate();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the handle is closed
    // here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

SqliteAccountStore::~SqliteAccountStore() {
  sqlite3_close(db_);
}

int SqliteAccountStore::schema_version() {
  std::lock_guard lock(mutex_);
  Statement s(db_, "PRAGMA user_version");
  s.step();
  return static_cast<int>(s.integer(0));
}

// Applies the missing steps and the new version number in a single transaction, so the file is
// either fully migrated or unchanged. The version lives in the file's user_version, which is 0 for
// a new file. A file at version 1 runs the second and third entries and is then marked 3.
void SqliteAccountStore::migrate() {
  // IMMEDIATE takes the write lock before the version is read; otherwise two processes could both
  // read the old version and both set out to migrate.
  exec(db_, "BEGIN IMMEDIATE");
  try {
    Statement version(db_, "PRAGMA user_version");
    version.step();
    auto current = static_cast<std::size_t>(version.integer(0));
    if (current > kMigrations.size())
      throw StoreError("database schema version " + std::to_string(current) +
                       " is newer than this server knows (" + std::to_string(kMigrations.size()) + ")");
    for (std::size_t i = current; i < kMigrations.size(); ++i) exec(db_, std::string(kMigrations[i]).c_str());
    // PRAGMA takes no bound parameters; the value is our own constant.
    exec(db_, ("PRAGMA user_version=" + std::to_string(kMigrations.size())).c_str());
    exec(db_, "COMMIT");
  } catch (...) {
    // Calls SQLite directly and ignores the outcome, so that a failed ROLLBACK does not hide the
    // original exception.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::optional<std::int64_t> SqliteAccountStore::create_account(const std::string& name,
                                                               const std::string& email,
                                                               const std::string& password_hash,
                                                               const Vault& vault, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Uniqueness is left to the email column, whose NOCASE collation makes addresses that differ
  // only in ASCII letter case collide. A separate lookup beforehand is not needed.
  Statement s(db_,
              "INSERT INTO accounts (name, email, password_hash, created_at, vault_salt, vault_key) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6) RETURNING id");
  s.bind(1, name).bind(2, email).bind(3, password_hash).bind(4, now).bind(5, vault.salt).bind(6, vault.key);
  bool duplicate = false;
  // No row means either a taken address, an expected outcome reported as nullopt, or an insert
  // that gave no id, which is an error.
  if (!s.step_unique(duplicate)) {
    if (duplicate) return std::nullopt;
    throw StoreError("account insert returned no id");
  }
  auto id = s.integer(0);
  s.step();  // finish the statement so the insert commits
  return id;
}

std::optional<Account> SqliteAccountStore::find_account_by_email(const std::string& email) {
  std::lock_guard lock(mutex_);
  // The comparison takes on the column's NOCASE collation, so it ignores case by the same rule
  // that keeps addresses unique.
  Statement s(db_, "SELECT " + std::string(kAccountColumns) + " FROM accounts WHERE email = ?1");
  s.bind(1, email);
  if (!s.step()) return std::nullopt;
  return read_account(s);
}

std::optional<Account> SqliteAccountStore::find_account(std::int64_t id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT " + std::string(kAccountColumns) + " FROM accounts WHERE id = ?1");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return read_account(s);
}

void SqliteAccountStore::set_password(std::int64_t account_id, const std::string& password_hash,
                                      const Vault& vault) {
  std::lock_guard lock(mutex_);
  // Hash and vault are written by one UPDATE, so both change or neither does. An unknown id is not
  // reported.
  Statement s(db_, "UPDATE accounts SET password_hash = ?2, vault_salt = ?3, vault_key = ?4 WHERE id = ?1");
  s.bind(1, account_id).bind(2, password_hash).bind(3, vault.salt).bind(4, vault.key);
  s.step();
}

bool SqliteAccountStore::set_vault_if_absent(std::int64_t account_id, const Vault& vault) {
  std::lock_guard lock(mutex_);
  // Only a row without a vault key matches, so an existing vault is never overwritten; an unknown
  // account also gives false.
  Statement s(db_, "UPDATE accounts SET vault_salt = ?2, vault_key = ?3 WHERE id = ?1 AND vault_key = ''");
  s.bind(1, account_id).bind(2, vault.salt).bind(3, vault.key);
  s.step();
  // sqlite3_changes reports on the connection's latest write, so it must be read before mutex_ is
  // released and another call can write.
  return sqlite3_changes(db_) > 0;
}

void SqliteAccountStore::add_token(const TokenRecord& token, std::int64_t account_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "INSERT INTO tokens (token_hash, account_id, expires_at, created_at, label) "
              "VALUES (?1, ?2, ?3, ?4, ?5)");
  // The numbers follow the column list, in which expires_at comes before created_at.
  s.bind(1, token.token_hash).bind(2, account_id).bind(3, token.expires_at).bind(4, token.created_at);
  s.bind(5, token.label);
  s.step();
}

std::vector<TokenRecord> SqliteAccountStore::list_tokens(std::int64_t account_id, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Sign-ins whose creation time was not kept have 0 there and end up last.
  Statement s(db_,
              "SELECT token_hash, created_at, expires_at, label FROM tokens WHERE account_id = ?1 AND "
              "expires_at > ?2 ORDER BY created_at DESC, expires_at DESC");
  s.bind(1, account_id).bind(2, now);
  std::vector<TokenRecord> out;
  while (s.step()) out.push_back({s.blob(0), s.integer(1), s.integer(2), s.text(3)});
  return out;
}

bool SqliteAccountStore::delete_token(std::int64_t account_id, const std::vector<unsigned char>& token_hash) {
  std::lock_guard lock(mutex_);
  // Matching the account as well keeps one account from ending another's sign-in; such a call
  // changes no row and returns false.
  Statement s(db_, "DELETE FROM tokens WHERE token_hash = ?1 AND account_id = ?2");
  s.bind(1, token_hash).bind(2, account_id);
  s.step();
  return sqlite3_changes(db_) > 0;
}

void SqliteAccountStore::delete_tokens(std::int64_t account_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "DELETE FROM tokens WHERE account_id = ?1");
  s.bind(1, account_id);
  s.step();
}

std::optional<std::int64_t> SqliteAccountStore::account_for_token(
    const std::vector<unsigned char>& token_hash, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // A token stops counting at its expiry second: one with expires_at 1000 is accepted at 999 and
  // refused at 1000, when delete_expired_tokens may remove it.
  Statement s(db_, "SELECT account_id FROM tokens WHERE token_hash = ?1 AND expires_at > ?2");
  s.bind(1, token_hash).bind(2, now);
  if (!s.step()) return std::nullopt;
  return s.integer(0);
}

void SqliteAccountStore::delete_expired_tokens(std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "DELETE FROM tokens WHERE expires_at <= ?1");
  s.bind(1, now);
  s.step();
}

std::vector<DeviceRecord> SqliteAccountStore::list_devices(std::int64_t account_id) {
  std::lock_guard lock(mutex_);
  // An entry that is saved again keeps its id and therefore its place in the list.
  Statement s(db_,
              "SELECT " + std::string(kDeviceColumns) + " FROM devices WHERE account_id = ?1 ORDER BY id");
  s.bind(1, account_id);
  std::vector<DeviceRecord> out;
  while (s.step()) out.push_back(read_device(s));
  return out;
}

DeviceRecord SqliteAccountStore::save_device(const DeviceRecord& d, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Inserts a row or, when the account already has these digits, overwrites that row's other
  // fields. id and created_at are left out of the SET list, so they survive the update, and now
  // counts only for a new entry. An empty sealed_password is bound as NULL and so erases an older
  // one.
  Statement s(
      db_,
      "INSERT INTO devices (account_id, device_id, device_digits, alias, platform, sealed_password, "
      "created_at, password_box) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT (account_id, device_digits) DO UPDATE SET device_id = excluded.device_id, "
      "alias = excluded.alias, platform = excluded.platform, sealed_password = excluded.sealed_password, "
      "password_box = excluded.password_box RETURNING " +
          std::string(kDeviceColumns));
  s.bind(1, d.account_id).bind(2, d.device_id).bind(3, d.device_digits).bind(4, d.alias).bind(5, d.platform);
  s.bind(6, d.sealed_password).bind(7, now).bind(8, d.password_box);
  if (!s.step()) throw StoreError("device upsert returned no row");
  // Copied out before the next step, which invalidates the current row.
  auto stored = read_device(s);
  // Running the statement to its end commits the write. If the commit fails, this call throws;
  // left to the destructor, the error would go unnoticed.
  s.step();
  return stored;
}

bool SqliteAccountStore::delete_device(std::int64_t account_id, std::int64_t device_id) {
  std::lock_guard lock(mutex_);
  // Here device_id is the numeric row id. The account condition makes an entry of another account
  // look the same as a missing one.
  Statement s(db_, "DELETE FROM devices WHERE id = ?1 AND account_id = ?2");
  s.bind(1, device_id).bind(2, account_id);
  s.step();
  return sqlite3_changes(db_) > 0;
}

}  // namespace skarvo::server::accounts
