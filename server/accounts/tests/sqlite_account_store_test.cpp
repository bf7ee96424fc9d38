/*
 * Runs SqliteAccountStore on database files in temporary directories, covering migration,
 * reopening, token expiry and refused files. query_text() works on the same files through a
 * connection of its own, both to prepare a file before the store opens it and to read what the
 * store has written. The schema version is kept in SQLite's user_version, which lets a test
 * present a file as older or newer than the store.
 */
#include "sqlite_account_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "api_fixture.h"
#include "sign_in_store_checks.h"

namespace skarvo::server::accounts::testing {
namespace {

// Runs a single statement and returns the first column of its first row, or an empty string when
// there is no row, as with CREATE TABLE. sqlite3_prepare_v2 compiles only the first statement in
// the text, so setup with several statements needs one call for each. sqlite3_open creates a
// missing file.
std::string query_text(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

TEST(SqliteAccountStoreTest, NewFileIsMigratedInWalModeAndKeepsDataAcrossReopen) {
  TempDir dir;
  auto file = dir.path() / "accounts.sqlite3";
  {
    SqliteAccountStore store(file);
    EXPECT_EQ(store.schema_version(), 3);
    ASSERT_TRUE(store.create_account("Kari", "kari@example.no", "hash", {}, 1));
    EXPECT_FALSE(store.create_account("Kari 2", "KARI@example.no", "hash", {}, 1))
        << "unique whatever the case";
  }
  // WAL mode is recorded in the database file, so a separate connection still reports it after the
  // store has closed.
  EXPECT_EQ(query_text(file, "PRAGMA journal_mode"), "wal");
  SqliteAccountStore reopened(file);
  EXPECT_EQ(reopened.schema_version(), 3);
  auto account = reopened.find_account_by_email("Kari@Example.no");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->name, "Kari");
}

TEST(SqliteAccountStoreTest, RefusesADatabaseFromANewerServer) {
  TempDir dir;
  auto file = dir.path() / "accounts.sqlite3";
  // Creates the file with its version already at 99, before any store has touched it.
  query_text(file, "PRAGMA user_version=99");
  try {
    SqliteAccountStore store(file);
    FAIL() << "opened a newer schema";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
  }
}

TEST(SqliteAccountStoreTest, ExpiredTokensAreIgnoredAndPurged) {
  TempDir dir;
  SqliteAccountStore store(dir.path() / "accounts.sqlite3");
  auto id = *store.create_account("Kari", "kari@example.no", "hash", {}, 1);
  store.add_token({{1}, 0, 100, ""}, id);
  store.add_token({{2}, 0, 200, ""}, id);
  EXPECT_EQ(store.account_for_token({1}, 99), id);
  EXPECT_EQ(store.account_for_token({1}, 100), std::nullopt);
  store.delete_expired_tokens(150);
  // Counts the rows directly, because account_for_token gives the same answer for an expired token
  // that is still stored as for one that was deleted.
  EXPECT_EQ(query_text(dir.path() / "accounts.sqlite3", "SELECT count(*) FROM tokens"), "1");
  EXPECT_EQ(store.account_for_token({2}, 150), id);
}

TEST(SqliteAccountStoreTest, SignInsAreListedAndRevoked) {
  TempDir dir;
  SqliteAccountStore store(dir.path() / "accounts.sqlite3");
  check_sign_ins_are_listed_and_revoked(store);
}

TEST(SqliteAccountStoreTest, SignInsOfAnEarlierVersionStayValid) {
  TempDir dir;
  const auto file = dir.path() / "accounts.sqlite3";
  // Builds the version 1 tables by hand. This tokens table has no creation time or label, which
  // the store's token listing needs, so opening the file must upgrade it around the existing rows.
  query_text(file,
             "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL COLLATE "
             "NOCASE UNIQUE, password_hash TEXT NOT NULL, created_at INTEGER NOT NULL);");
  query_text(file,
             "CREATE TABLE tokens (token_hash BLOB PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES "
             "accounts(id) ON DELETE CASCADE, expires_at INTEGER NOT NULL);");
  query_text(file, "CREATE INDEX tokens_by_expiry ON tokens(expires_at);");
  query_text(
      file,
      "CREATE TABLE devices (id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON "
      "DELETE CASCADE, device_id TEXT NOT NULL, device_digits TEXT NOT NULL, alias TEXT NOT NULL, platform "
      "TEXT NOT NULL, sealed_password BLOB, created_at INTEGER NOT NULL, UNIQUE (account_id, "
      "device_digits));");
  query_text(file, "INSERT INTO accounts VALUES (1, 'Kari', 'kari@example.no', 'hash', 1);");
  // The blob x'07' is the token hash {7} looked up below; it belongs to account 1 and expires at
  // 500, so it is valid at time 100.
  query_text(file, "INSERT INTO tokens VALUES (x'07', 1, 500);");
  // Marks the file as version 1, so the store has to migrate it to 3 and not treat it as new.
  query_text(file, "PRAGMA user_version=1");
  SqliteAccountStore store(file);
  EXPECT_EQ(store.schema_version(), 3);
  EXPECT_EQ(store.account_for_token({7}, 100), 1);
  const auto listed = store.list_tokens(1, 100);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].created_at, 0) << "unknown for a sign-in made before it was kept";
}

TEST(SqliteAccountStoreTest, OpeningAnUnwritablePathNamesTheCause) {
  try {
    // The parent directory does not exist, and SQLite creates a missing file but not its
    // directory, so the open fails.
    SqliteAccountStore store("/nonexistent-dir/accounts.sqlite3");
    FAIL();
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/accounts.sqlite3"), std::string::npos);
  }
}

}  // namespace
}  // namespace skarvo::server::accounts::testing
