/*
 * Runs PostgresAccountStore against a real PostgreSQL server that a shell script starts on a free
 * loopback port. The suite keeps the cluster's directory and port in static members, while each
 * test works in a database of its own from fresh_database(), so rows written by one test are not
 * seen by another. The checks go through the store's own calls, except where admin() changes a
 * database from outside. The last test stops and restarts the shared cluster, so it has to leave
 * it running again for the teardown and for any test that follows.
 */
#include "postgres_account_store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "api_fixture.h"
#include "free_port.h"
#include "sign_in_store_checks.h"

namespace skarvo::server::accounts::testing {
namespace {

const std::string kClusterScript = std::string(SKARVO_SOURCE_DIR) + "/tests/support/postgres-cluster.sh";

// The fatal assertion returns from this function only, which is why it must be void; the failure
// is recorded with the full command as its message.
void run_script(const std::string& args) {
  const std::string command = kClusterScript + " " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// One throw-away cluster for the whole suite; every test gets a database of its own.
class PostgresStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::random_device rd;
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("skarvo-pg-" + std::to_string(rd()) + std::to_string(rd())));
    // The port is picked before the cluster exists, because the script takes it as an argument and
    // url() builds every connection string from it.
    port_ = test_support::free_loopback_port();
    run_script("start " + dir_->string() + " " + std::to_string(port_));
  }
  static void TearDownTestSuite() {
    run_script("stop " + dir_->string());
    // Passing an error_code picks the overload of remove_all that reports through it instead of
    // throwing, so leftover files do not fail the suite.
    std::error_code ignored;
    std::filesystem::remove_all(*dir_, ignored);
    delete dir_;
  }

  // Usable only once SetUpTestSuite has set the port.
  static std::string url(const std::string& database) {
    return "postgresql://skarvo@127.0.0.1:" + std::to_string(port_) + "/" + database;
  }

  // A fresh, empty database for this test.
  std::string fresh_database() {
    // Static because GoogleTest builds a new fixture object for each test. A plain member would
    // start again at zero, and the second test would ask for t1, which already exists in the
    // shared cluster.
    static std::atomic<int> counter{0};
    const std::string name = "t" + std::to_string(++counter);
    admin("CREATE DATABASE " + name);
    return url(name);
  }

  // Opens a connection for this one statement and closes it again. By default it connects to the
  // skarvo database, since a new database has to be created from a connection to an existing one.
  // Both result codes are accepted, so the statement may return rows or not.
  static void admin(const std::string& sql, const std::string& database = "skarvo") {
    PGconn* conn = PQconnectdb(url(database).c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PGresult* r = PQexec(conn, sql.c_str());
    EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
        << sql << ": " << PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(conn);
  }

  static std::filesystem::path* dir_;
  static int port_;
};

std::filesystem::path* PostgresStoreTest::dir_ = nullptr;
int PostgresStoreTest::port_ = 0;

TEST_F(PostgresStoreTest, NodesStartingTogetherMigrateOnceAndShareTheData) {
  const auto db = fresh_database();
  // The vector has its full size before the threads start and is never resized, so each thread
  // writes only its own slot and needs no lock. The joins must come before the first read of
  // nodes.
  std::vector<std::unique_ptr<PostgresAccountStore>> nodes(3);
  std::vector<std::thread> starts;
  for (auto& node : nodes)
    starts.emplace_back([&node, &db] { node = std::make_unique<PostgresAccountStore>(db); });
  for (auto& t : starts) t.join();
  for (auto& node : nodes) EXPECT_EQ(node->schema_version(), 3);

  // Each step uses a different node: one writes, the second must reject the duplicate and the
  // third must find the account. That passes only if the nodes rely on the database and not on
  // state of their own.
  ASSERT_TRUE(nodes[0]->create_account("Kari", "kari@example.no", "hash", {}, 1));
  EXPECT_FALSE(nodes[1]->create_account("Kari 2", "KARI@example.no", "hash", {}, 1))
      << "unique whatever the case";
  auto seen = nodes[2]->find_account_by_email("Kari@Example.NO");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->name, "Kari");
  EXPECT_EQ(nodes[1]->find_account(seen->id)->email, "kari@example.no");
}

TEST_F(PostgresStoreTest, SignInsAreListedAndRevoked) {
  PostgresAccountStore store(fresh_database());
  check_sign_ins_are_listed_and_revoked(store);
}

TEST_F(PostgresStoreTest, BinaryValuesTokensAndDevicesRoundTrip) {
  PostgresAccountStore store(fresh_database());
  auto kari = *store.create_account("Kari", "kari@example.no", "hash", {}, 1);
  auto ola = *store.create_account("Ola", "ola@example.no", "hash", {}, 1);

  const std::vector<unsigned char> token{0x00, 0xff, 0x27, 0x5c, 0x00};  // NUL, quote, backslash
  // Expiries of 100 and 200 lie on either side of the purge at 150, so the purge must leave {2}
  // alone.
  store.add_token({token, 0, 100, ""}, kari);
  store.add_token({{2}, 0, 200, ""}, kari);
  EXPECT_EQ(store.account_for_token(token, 99), kari);
  EXPECT_EQ(store.account_for_token(token, 100), std::nullopt) << "expired at its own second";
  // The two bytes are the start of the stored token, so a lookup that compared only leading bytes,
  // or cut the value at its NUL, would go wrong.
  EXPECT_EQ(store.account_for_token({0x00, 0xff}, 99), std::nullopt) << "a prefix is another token";
  store.delete_expired_tokens(150);
  EXPECT_EQ(store.account_for_token({2}, 150), kari);

  // The quote in the alias would end a string literal if the value were pasted into the SQL text.
  // The password bytes hold a NUL and 0xfe, which is never valid in UTF-8, so they survive only as
  // binary.
  DeviceRecord device{
      0, kari, "582 194 301", "582194301", "Kontor'; DROP TABLE devices; --", "Linux", {0x00, 0x01, 0xfe},
      {}};
  auto first = store.save_device(device, 10);
  device.alias = "Kontoret";
  device.sealed_password.clear();
  device.password_box = "v1:aXY=:Y3Q=";
  // The record still has id 0, so the store has to recognise the machine by its account and device
  // number. The second save replaces the values: the cleared sealed_password must come back empty,
  // not as the three old bytes.
  auto second = store.save_device(device, 11);
  EXPECT_EQ(second.password_box, "v1:aXY=:Y3Q=");
  EXPECT_EQ(second.id, first.id) << "same machine, same entry";
  EXPECT_EQ(first.sealed_password, (std::vector<unsigned char>{0x00, 0x01, 0xfe}));
  auto listed = store.list_devices(kari);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].alias, "Kontoret");
  EXPECT_TRUE(listed[0].sealed_password.empty());

  EXPECT_FALSE(store.delete_device(ola, first.id)) << "another account's device";
  EXPECT_TRUE(store.delete_device(kari, first.id));
  EXPECT_TRUE(store.list_devices(kari).empty());

  EXPECT_TRUE(store.set_vault_if_absent(ola, {"c2FsdA==", "v1:MQ==:MQ=="}));
  EXPECT_FALSE(store.set_vault_if_absent(ola, {"YW5kcmU=", "v1:Mg==:Mg=="})) << "the first one stays";
  // Replaces hash and vault together, and unlike set_vault_if_absent it overwrites a vault that is
  // already there.
  store.set_password(ola, "new hash", {"bnk=", "v1:Mw==:Mw=="});
  const auto changed = store.find_account(ola);
  EXPECT_EQ(changed->password_hash, "new hash");
  EXPECT_EQ(changed->vault.salt, "bnk=");
  EXPECT_EQ(changed->vault.key, "v1:Mw==:Mw==");
}

TEST_F(PostgresStoreTest, RefusesADatabaseFromANewerServer) {
  const auto db = fresh_database();
  { PostgresAccountStore store(db); }
  // The store opened and closed above has created schema_version. The substr keeps what follows
  // the last slash of the URL, so ".../t4" gives "t4".
  admin("INSERT INTO schema_version VALUES (99)", db.substr(db.rfind('/') + 1));
  // Handlers are tried in order, so the one for StoreUnavailable stands first to tell an outage
  // from the refusal expected here. FAIL() returns from the test and does not reach them.
  try {
    PostgresAccountStore store(db);
    FAIL() << "used a newer schema";
  } catch (const StoreUnavailable&) {
    FAIL() << "a schema mismatch is not a passing outage";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
  }
}

// The API over this store: sign-up and sign-in work, an outage answers 503, and the store
// reconnects by itself once the database is back.
TEST_F(PostgresStoreTest, ApiAnswers503WhileTheDatabaseIsDownAndRecovers) {
  auto store = std::make_shared<PostgresAccountStore>(fresh_database());
  AccountApiOptions options;
  options.hash_cost = HashCost::minimum();
  AccountApi api(store, SecretBox(SecretKey{1, 2, 3}), {}, options);
  // A null body is sent as an empty string, because dump() would turn it into the text "null".
  // Every reply must be JSON, since parse throws on anything else.
  auto call = [&](const char* method, const char* path, const nlohmann::json& body) {
    auto r = api.handle(method, path, "", body.is_null() ? "" : body.dump(), "127.0.0.1");
    return std::make_pair(r.status, nlohmann::json::parse(r.body));
  };
  const nlohmann::json kari{{"name", "Kari"}, {"email", "kari@example.no"}, {"password", "hemmelig-passord"}};
  EXPECT_EQ(call("POST", "/api/auth/register", kari).first, 201);

  run_script("stop " + dir_->string());
  auto [status, body] = call("POST", "/api/auth/login", kari);
  EXPECT_EQ(status, 503);
  EXPECT_EQ(body["error"], "Kontotjenesten er midlertidig utilgjengelig. Prøv igjen om litt.");

  // The port must be the same as before, because the store still holds the URL it was built with.
  // The login then needs the account registered before the stop, so the data has to survive as
  // well.
  run_script("restart " + dir_->string() + " " + std::to_string(port_));
  EXPECT_EQ(call("POST", "/api/auth/login", kari).first, 200);
}

}  // namespace
}  // namespace skarvo::server::accounts::testing
