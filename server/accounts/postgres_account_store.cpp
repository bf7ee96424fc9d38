/*
 * Keeps accounts, sign-in tokens and device entries in PostgreSQL over one libpq connection
 * guarded by a mutex. Each storage call wraps a single SQL statement in a lambda for
 * with_connection, which takes the lock, obtains a migrated connection and may run the lambda a
 * second time after a lost connection. run() sends the statement and sorts failures into
 * StoreUnavailable and StoreError, and that split decides whether a retry happens. Values go out
 * as Param and come back as text, read by column position.
 */
#include "postgres_account_store.h"

#include <libpq-fe.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace skarvo::server::accounts {
namespace {

// Each entry moves the schema one version up; never edit one that has shipped, append instead.
constexpr std::array<std::string_view, 3> kMigrations = {
    R"sql(
CREATE TABLE accounts (
  id            BIGSERIAL PRIMARY KEY,
  name          TEXT NOT NULL,
  email         TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_at    BIGINT NOT NULL
);
CREATE UNIQUE INDEX accounts_email_nocase ON accounts (lower(email));
CREATE TABLE tokens (
  token_hash BYTEA PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires_at BIGINT NOT NULL
);
CREATE INDEX tokens_by_expiry ON tokens (expires_at);
CREATE TABLE devices (
  id              BIGSERIAL PRIMARY KEY,
  account_id      BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id       TEXT NOT NULL,
  device_digits   TEXT NOT NULL,
  alias           TEXT NOT NULL,
  platform        TEXT NOT NULL,
  sealed_password BYTEA,
  created_at      BIGINT NOT NULL,
  UNIQUE (account_id, device_digits)
);
)sql",
    R"sql(
ALTER TABLE tokens ADD COLUMN created_at BIGINT NOT NULL DEFAULT 0, ADD COLUMN label TEXT NOT NULL DEFAULT '';
CREATE INDEX tokens_by_account ON tokens (account_id);
)sql",
    R"sql(
ALTER TABLE accounts ADD COLUMN vault_salt TEXT NOT NULL DEFAULT '', ADD COLUMN vault_key TEXT NOT NULL DEFAULT '';
ALTER TABLE devices ADD COLUMN password_box TEXT NOT NULL DEFAULT '';
)sql",
};

// Any fixed number serialises the nodes that migrate at the same time.
constexpr std::string_view kMigrationLock = "SELECT pg_advisory_xact_lock(7303950101)";

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

// One statement parameter: text, or bytes sent in binary form (NULL when empty).
struct Param {
  std::string value;
  bool binary = false;
  // Sends SQL NULL whatever value holds; only bytes() sets it, for an empty vector.
  bool null = false;
  static Param text(std::string v) { return {std::move(v), false, false}; }
  static Param integer(std::int64_t v) { return {std::to_string(v), false, false}; }
  static Param bytes(const std::vector<unsigned char>& v) {
    return {std::string(v.begin(), v.end()), true, v.empty()};
  }
};

// Reports the state libpq last saw and does not contact the server. A connection that died while
// idle still looks fine here until a statement fails on it.
bool connection_lost(PGconn* conn) {
  return PQstatus(conn) != CONNECTION_OK;
}

// libpq messages end in a newline and can span several lines; only the first goes into the
// exception text.
std::string first_line(const char* message) {
  std::string text = message ? message : "";
  auto end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return text;
}

// Runs one statement with its parameters and returns its result, or throws. The pointers in values
// refer to strings inside params, which outlives the call, so nothing is copied for libpq.
ResultPtr run(PGconn* conn, std::string_view sql, const std::vector<Param>& params = {}) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const auto& p : params) {
    values.push_back(p.null ? nullptr : p.value.data());
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  // The null type list lets the server infer parameter types from the statement. The final 0 asks
  // for results in text form, which integer() and bytes() below rely on when they parse.
  ResultPtr result(PQexecParams(conn, std::string(sql).c_str(), static_cast<int>(params.size()), nullptr,
                                values.data(), lengths.data(), formats.data(), 0),
                   &PQclear);
  // A null result means libpq could not even build one, for instance when out of memory; the cause
  // is then read from the connection instead.
  const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  const std::string cause = first_line(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn));
  // The failed statement has updated the connection status by now, so this tells a broken
  // connection, which with_connection may retry, from an error in the statement itself, which
  // would only fail again.
  if (connection_lost(conn)) throw StoreUnavailable("PostgreSQL connection lost: " + cause);
  throw StoreError("PostgreSQL: " + cause);
}

// A NULL column arrives as an empty string and so reads as 0.
std::int64_t integer(PGresult* r, int row, int column) {
  return std::strtoll(PQgetvalue(r, row, column), nullptr, 10);
}

std::string text(PGresult* r, int row, int column) {
  return std::string(PQgetvalue(r, row, column), static_cast<std::size_t>(PQgetlength(r, row, column)));
}

// Undoes the text form of a BYTEA column. NULL becomes an empty vector, the counterpart of
// Param::bytes, so an empty value survives the round trip.
std::vector<unsigned char> bytes(PGresult* r, int row, int column) {
  if (PQgetisnull(r, row, column)) return {};
  std::size_t length = 0;
  unsigned char* raw =
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, column)), &length);
  if (!raw) throw StoreError("PostgreSQL: cannot decode a bytea value");
  std::vector<unsigned char> out(raw, raw + length);
  // The buffer was allocated by libpq and has to be released by libpq, once its bytes are copied.
  PQfreemem(raw);
  return out;
}

// Reads by position: the indexes must follow the order of kAccountColumns, so a column added there
// has to be added here too.
Account read_account(PGresult* r, int row) {
  return Account{integer(r, row, 0), text(r, row, 1), text(r, row, 2), text(r, row, 3),
                 Vault{text(r, row, 4), text(r, row, 5)}};
}

constexpr std::string_view kAccountColumns = "id, name, email, password_hash, vault_salt, vault_key";

// Positions follow kDeviceColumns, which both the SELECT in list_devices and the RETURNING in
// save_device use.
DeviceRecord read_device(PGresult* r, int row) {
  DeviceRecord d;
  d.id = integer(r, row, 0);
  d.account_id = integer(r, row, 1);
  d.device_id = text(r, row, 2);
  d.device_digits = text(r, row, 3);
  d.alias = text(r, row, 4);
  d.platform = text(r, row, 5);
  d.sealed_password = bytes(r, row, 6);
  d.password_box = text(r, row, 7);
  return d;
}

constexpr std::string_view kDeviceColumns =
    "id, account_id, device_id, device_digits, alias, platform, sealed_password, password_box";

}  // namespace

PostgresAccountStore::PostgresAccountStore(std::string url) : url_(std::move(url)) {
  std::lock_guard lock(mutex_);
  try {
    // Only StoreUnavailable is swallowed below. Other errors, such as a schema that is too new,
    // leave the constructor; conn_ is still null then, so no connection is left open.
    connection();
  } catch (const StoreUnavailable&) {
    // Not fatal: signaling runs without the database, and the next request tries again.
  }
}

PostgresAccountStore::~PostgresAccountStore() {
  if (conn_) PQfinish(conn_);
}

// Returns the current connection or builds a new one. conn_ is set only after migrate() succeeds,
// so a non-null conn_ has always been through migration.
PGconn* PostgresAccountStore::connection() {
  if (conn_ && !connection_lost(conn_)) return conn_;
  if (conn_) {
    PQfinish(conn_);
    conn_ = nullptr;
  }
  PGconn* conn = PQconnectdb(url_.c_str());
  if (!conn) throw StoreUnavailable("PostgreSQL: out of memory");
  // libpq returns an object even for a failed attempt. It holds the error text and must still be
  // finished, so the message is copied first.
  if (connection_lost(conn)) {
    const std::string cause = first_line(PQerrorMessage(conn));
    PQfinish(conn);
    throw StoreUnavailable("cannot connect to PostgreSQL: " + cause);
  }
  try {
    migrate(conn);
  } catch (...) {
    // conn_ stays null, so the next call connects and migrates from the beginning.
    PQfinish(conn);
    throw;
  }
  conn_ = conn;
  return conn_;
}

// Holds the mutex for the whole of the work, so statements of different threads never interleave
// on the connection. The return type is deduced, which is why the definition stands above the
// methods that call it.
template <typename Work>
auto PostgresAccountStore::with_connection(Work&& work) {
  std::lock_guard lock(mutex_);
  // Read before connection() can change conn_. With no earlier connection, a failure means the
  // database did not answer just now, and a second attempt right away is skipped.
  const bool reused = conn_ != nullptr;
  try {
    return work(connection());
  } catch (const StoreUnavailable&) {
    if (!reused) throw;
    // connection() sees the broken status here, replaces the connection and migrates it before the
    // work starts over. A second failure goes to the caller.
    return work(connection());
  }
}

// Brings the schema to the latest version in one transaction, so a failure in any step undoes all
// of them. schema_version gets one row per applied step, and the highest is the current version. A
// database at version 1 starts at index 1, runs the second and third entries and adds rows 2 and
// 3.
void PostgresAccountStore::migrate(PGconn* conn) {
  run(conn, "BEGIN");
  try {
    // Taken before anything is read or created: a second node waits here until the first commits,
    // then finds the new version and has nothing left to run. The lock ends with the transaction.
    run(conn, kMigrationLock);
    run(conn, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    auto current_result = run(conn, "SELECT max(version) FROM schema_version");
    // max() over an empty table still returns one row, holding NULL; that is a new database at
    // version 0.
    const auto current = PQgetisnull(current_result.get(), 0, 0)
                             ? std::size_t{0}
                             : static_cast<std::size_t>(integer(current_result.get(), 0, 0));
    if (current > kMigrations.size())
      throw StoreError("database schema version " + std::to_string(current) +
                       " is newer than this server knows (" + std::to_string(kMigrations.size()) + ")");
    for (std::size_t i = current; i < kMigrations.size(); ++i) {
      // Several statements in one step need the simple protocol; the text is our own constant.
      ResultPtr r(PQexec(conn, std::string(kMigrations[i]).c_str()), &PQclear);
      // For several statements PQexec returns the last result it got and stops at the first error,
      // so this one check covers the entire step.
      if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        throw StoreError("PostgreSQL migration " + std::to_string(i + 1) + ": " +
                         first_line(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn)));
      run(conn, "INSERT INTO schema_version (version) VALUES ($1)",
          {Param::integer(static_cast<std::int64_t>(i + 1))});
    }
    run(conn, "COMMIT");
  } catch (...) {
    // Called directly rather than through run(), so that a failing ROLLBACK cannot replace the
    // exception being passed on.
    ResultPtr ignored(PQexec(conn, "ROLLBACK"), &PQclear);
    throw;
  }
}

int PostgresAccountStore::schema_version() {
  return with_connection([&](PGconn* c) {
    auto r = run(c, "SELECT max(version) FROM schema_version");
    return static_cast<int>(integer(r.get(), 0, 0));
  });
}

std::optional<std::int64_t> PostgresAccountStore::create_account(const std::string& name,
                                                                 const std::string& email,
                                                                 const std::string& password_hash,
                                                                 const Vault& vault, std::int64_t now) {
  return with_connection([&](PGconn* c) -> std::optional<std::int64_t> {
    // The unique index decides about duplicates within the insert, so two simultaneous
    // registrations cannot both succeed. The conflict target has to match the index expression
    // lower(email). A conflict inserts nothing and returns no row, which becomes nullopt.
    auto r = run(c,
                 "INSERT INTO accounts (name, email, password_hash, created_at, vault_salt, vault_key) "
                 "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (lower(email)) DO NOTHING RETURNING id",
                 {Param::text(name), Param::text(email), Param::text(password_hash), Param::integer(now),
                  Param::text(vault.salt), Param::text(vault.key)});
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return integer(r.get(), 0, 0);
  });
}

std::optional<Account> PostgresAccountStore::find_account_by_email(const std::string& email) {
  return with_connection([&](PGconn* c) -> std::optional<Account> {
    // Uses the same lower(email) expression as the unique index, so at most one row matches and
    // the index can serve the lookup.
    auto r =
        run(c, "SELECT " + std::string(kAccountColumns) + " FROM accounts WHERE lower(email) = lower($1)",
            {Param::text(email)});
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return read_account(r.get(), 0);
  });
}

std::optional<Account> PostgresAccountStore::find_account(std::int64_t id) {
  return with_connection([&](PGconn* c) -> std::optional<Account> {
    auto r = run(c, "SELECT " + std::string(kAccountColumns) + " FROM accounts WHERE id = $1",
                 {Param::integer(id)});
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return read_account(r.get(), 0);
  });
}

void PostgresAccountStore::set_password(std::int64_t account_id, const std::string& password_hash,
                                        const Vault& vault) {
  return with_connection([&](PGconn* c) {
    // One UPDATE writes all three columns, so no reader sees the new hash beside the old vault. An
    // unknown id changes no row and raises no error.
    run(c, "UPDATE accounts SET password_hash = $2, vault_salt = $3, vault_key = $4 WHERE id = $1",
        {Param::integer(account_id), Param::text(password_hash), Param::text(vault.salt),
         Param::text(vault.key)});
  });
}

bool PostgresAccountStore::set_vault_if_absent(std::int64_t account_id, const Vault& vault) {
  return with_connection([&](PGconn* c) {
    // The test for an existing vault is part of the UPDATE, so of two devices offering a first
    // vault at once only one succeeds. False also covers an unknown account.
    auto r = run(c, "UPDATE accounts SET vault_salt = $2, vault_key = $3 WHERE id = $1 AND vault_key = ''",
                 {Param::integer(account_id), Param::text(vault.salt), Param::text(vault.key)});
    // PQcmdTuples gives the number of affected rows as text: "1" yields true, "0" yields false.
    return std::strtoll(PQcmdTuples(r.get()), nullptr, 10) > 0;
  });
}

void PostgresAccountStore::add_token(const TokenRecord& token, std::int64_t account_id) {
  return with_connection([&](PGconn* c) {
    // Parameters follow the column list, where expires_at precedes created_at, the reverse of
    // TokenRecord. An empty hash would be sent as NULL, which the primary key refuses.
    run(c,
        "INSERT INTO tokens (token_hash, account_id, expires_at, created_at, label) VALUES ($1, $2, $3, $4, "
        "$5)",
        {Param::bytes(token.token_hash), Param::integer(account_id), Param::integer(token.expires_at),
         Param::integer(token.created_at), Param::text(token.label)});
  });
}

std::vector<TokenRecord> PostgresAccountStore::list_tokens(std::int64_t account_id, std::int64_t now) {
  return with_connection([&](PGconn* c) {
    // Tokens without a known creation time carry 0 and so sort last; among equal creation times
    // the one that expires latest comes first.
    auto r = run(c,
                 "SELECT token_hash, created_at, expires_at, label FROM tokens WHERE account_id = $1 AND "
                 "expires_at > $2 ORDER BY created_at DESC, expires_at DESC",
                 {Param::integer(account_id), Param::integer(now)});
    std::vector<TokenRecord> out;
    for (int row = 0; row < PQntuples(r.get()); ++row)
      out.push_back({bytes(r.get(), row, 0), integer(r.get(), row, 1), integer(r.get(), row, 2),
                     text(r.get(), row, 3)});
    return out;
  });
}

bool PostgresAccountStore::delete_token(std::int64_t account_id,
                                        const std::vector<unsigned char>& token_hash) {
  return with_connection([&](PGconn* c) {
    // The account is part of the condition, so knowing the hash of another account's token is not
    // enough to delete it.
    auto r = run(c, "DELETE FROM tokens WHERE token_hash = $1 AND account_id = $2",
                 {Param::bytes(token_hash), Param::integer(account_id)});
    return std::strtoll(PQcmdTuples(r.get()), nullptr, 10) > 0;
  });
}

void PostgresAccountStore::delete_tokens(std::int64_t account_id) {
  return with_connection(
      [&](PGconn* c) { run(c, "DELETE FROM tokens WHERE account_id = $1", {Param::integer(account_id)}); });
}

std::optional<std::int64_t> PostgresAccountStore::account_for_token(
    const std::vector<unsigned char>& token_hash, std::int64_t now) {
  return with_connection([&](PGconn* c) -> std::optional<std::int64_t> {
    // A token is valid strictly before its expiry: with expires_at 1000 it is found at 999 and no
    // longer at 1000. delete_expired_tokens uses the exact opposite test, so it never removes a
    // token this query would accept.
    auto r = run(c, "SELECT account_id FROM tokens WHERE token_hash = $1 AND expires_at > $2",
                 {Param::bytes(token_hash), Param::integer(now)});
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return integer(r.get(), 0, 0);
  });
}

void PostgresAccountStore::delete_expired_tokens(std::int64_t now) {
  return with_connection(
      [&](PGconn* c) { run(c, "DELETE FROM tokens WHERE expires_at <= $1", {Param::integer(now)}); });
}

std::vector<DeviceRecord> PostgresAccountStore::list_devices(std::int64_t account_id) {
  return with_connection([&](PGconn* c) {
    // Saving an existing entry again keeps its id, so the order of the list stays stable across
    // edits.
    auto r =
        run(c, "SELECT " + std::string(kDeviceColumns) + " FROM devices WHERE account_id = $1 ORDER BY id",
            {Param::integer(account_id)});
    std::vector<DeviceRecord> out;
    for (int row = 0; row < PQntuples(r.get()); ++row) out.push_back(read_device(r.get(), row));
    return out;
  });
}

DeviceRecord PostgresAccountStore::save_device(const DeviceRecord& d, std::int64_t now) {
  return with_connection([&](PGconn* c) {
    // Entries match on account and digits, so "582 194 301" saved again as "582-194-301" updates
    // the same row if both carry the digits 582194301. id and created_at are not in the SET list
    // and keep their first values. An empty sealed_password goes in as NULL and clears what was
    // stored.
    auto r = run(
        c,
        "INSERT INTO devices (account_id, device_id, device_digits, alias, platform, sealed_password, "
        "created_at, password_box) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
        "ON CONFLICT (account_id, device_digits) DO UPDATE SET device_id = excluded.device_id, "
        "alias = excluded.alias, platform = excluded.platform, sealed_password = excluded.sealed_password, "
        "password_box = excluded.password_box RETURNING " +
            std::string(kDeviceColumns),
        {Param::integer(d.account_id), Param::text(d.device_id), Param::text(d.device_digits),
         Param::text(d.alias), Param::text(d.platform), Param::bytes(d.sealed_password), Param::integer(now),
         Param::text(d.password_box)});
    if (PQntuples(r.get()) == 0) throw StoreError("device upsert returned no row");
    return read_device(r.get(), 0);
  });
}

bool PostgresAccountStore::delete_device(std::int64_t account_id, std::int64_t device_id) {
  return with_connection([&](PGconn* c) {
    // device_id here is the row's numeric id, not the partner ID text kept in the column of that
    // name.
    auto r = run(c, "DELETE FROM devices WHERE id = $1 AND account_id = $2",
                 {Param::integer(device_id), Param::integer(account_id)});
    return std::strtoll(PQcmdTuples(r.get()), nullptr, 10) > 0;
  });
}

}  // namespace skarvo::server::accounts
