/*
 * Drives the account API through requests and checks the status, the Norwegian error text and what
 * is left in the store afterwards. Most tests share one pattern: the fixture's options are set,
 * make_api() applies them, register_user() gives a token, and call() sends JSON with that token
 * and a client address. Time is the fixture's now, which tests move forward by hand to pass limits
 * and expiry without sleeping. A few tests go beneath the API, opening the SQLite file or scanning
 * the data directory, to check what is really kept on disk. The last one runs the whole service
 * with its worker threads and files.
 */
#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "api_fixture.h"

namespace skarvo::server::accounts::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Name and email lose their surrounding spaces at registration while the password does not, so the
// two logins at the end differ only in those spaces and must give 200 and 401.
TEST_F(ApiTest, RegisterSignsInAndMeReturnsTheUser) {
  auto r = call("POST", "/api/auth/register",
                {{"name", "  Kari Nordmann "}, {"email", " kari@example.no "}, {"password", " pass word "}});
  ASSERT_EQ(r.status, 201) << r.body.dump();
  auto token = r.body.at("token").get<std::string>();
  // The altered token in TokensAreRefusedWhenExpiredForgedOrMalformed is built from this length,
  // as 42 kept characters and one changed.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(r.body["user"]["name"], "Kari Nordmann");
  EXPECT_EQ(r.body["user"]["email"], "kari@example.no");

  auto me = call("GET", "/api/auth/me", nullptr, token);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"]["email"], "kari@example.no");

  // The password is kept as typed, surrounding spaces included.
  EXPECT_EQ(
      call("POST", "/api/auth/login", {{"email", "kari@example.no"}, {"password", " pass word "}}).status,
      200);
  EXPECT_EQ(call("POST", "/api/auth/login", {{"email", "kari@example.no"}, {"password", "pass word"}}).status,
            401);
}

// Each body breaks one rule and is otherwise valid, so the error text tells which check answered.
// Bodies are raw strings because two of them are not JSON objects at all.
TEST_F(ApiTest, RegisterRefusesBadInput) {
  struct Case {
    const char* what;
    std::string body;
    int status;
    const char* error;
  };
  // Password length is counted in characters. The letters æ, ø and å take two bytes each in UTF-8,
  // so a byte count would let seven of them through the limit of eight.
  const Case cases[] = {
      {"no name", R"({"name":"  ","email":"a@b.no","password":"12345678"})", 400, "Navn må fylles ut"},
      {"no at sign", R"({"name":"A","email":"ab.no","password":"12345678"})", 400, "Ugyldig e-postadresse"},
      {"two at signs", R"({"name":"A","email":"a@b@c.no","password":"12345678"})", 400,
       "Ugyldig e-postadresse"},
      {"no dot in domain", R"({"name":"A","email":"a@localhost","password":"12345678"})", 400,
       "Ugyldig e-postadresse"},
      {"space inside", R"({"name":"A","email":"a b@c.no","password":"12345678"})", 400,
       "Ugyldig e-postadresse"},
      {"seven characters", R"({"name":"A","email":"a@b.no","password":"1234567"})", 400,
       "Passordet må være minst 8 tegn"},
      {"seven letters in sixteen bytes", R"({"name":"A","email":"a@b.no","password":"æøåæøåæ"})", 400,
       "Passordet må være minst 8 tegn"},
      {"a common password", R"({"name":"A","email":"a@b.no","password":"password"})", 400,
       "Passordet er blant de vanligste passordene og lett å gjette. Velg et annet."},
      {"a common password in capitals", R"({"name":"A","email":"a@b.no","password":"QWERTY123"})", 400,
       "Passordet er blant de vanligste passordene og lett å gjette. Velg et annet."},
      {"password not text", R"({"name":"A","email":"a@b.no","password":12345678})", 400,
       "Feltet «password» må være tekst"},
      {"not JSON", "name=A", 400, "Ugyldig forespørsel: forventet et JSON-objekt"},
      {"JSON array", "[]", 400, "Ugyldig forespørsel: forventet et JSON-objekt"},
  };
  for (const auto& c : cases) {
    auto r = call_raw("POST", "/api/auth/register", c.body, "");
    EXPECT_EQ(r.status, c.status) << c.what;
    // value() gives an empty string when the reply has no error field, so a missing message shows
    // up as a failed comparison and the remaining cases still run.
    EXPECT_EQ(r.body.value("error", ""), c.error) << c.what;
  }
  // Eight letters of two bytes each are eight characters.
  EXPECT_EQ(
      call("POST", "/api/auth/register", {{"name", "Å"}, {"email", "aa@b.no"}, {"password", "æøåæøåæø"}})
          .status,
      201);
}

// Name and password differ from the first registration and the email differs only in capitals, so
// the 409 can come from nothing but a comparison that ignores case.
TEST_F(ApiTest, DuplicateEmailIsRefusedWhateverItsCase) {
  register_user("ola@example.no");
  auto r = call("POST", "/api/auth/register",
                {{"name", "Ola"}, {"email", "OLA@Example.NO"}, {"password", "et-annet-passord"}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["error"],
            "Kontoen kunne ikke opprettes med denne e-postadressen. Har du allerede en konto, logg inn.");
}

// The hourly limit has to be tested before the email is looked up. Otherwise a client past its
// limit would still see 409 for a taken address and 429 for a free one.
TEST_F(ApiTest, AHeldBackAddressCannotLearnWhichAddressesHaveAccounts) {
  // Two attempts are allowed from 192.0.2.7. The 409 uses the first and the 201 the second, so
  // both later tries are over the limit whether or not the address has an account.
  options.registrations_per_address_per_hour = 2;
  make_api();
  register_user("ola@example.no", "Ola", "hemmelig-passord");
  auto reg = [&](const std::string& email) {
    return call("POST", "/api/auth/register",
                {{"name", "N"}, {"email", email}, {"password", "hemmelig-passord"}}, "", "192.0.2.7");
  };
  EXPECT_EQ(reg("ola@example.no").status, 409) << "probing a taken address counts as an attempt";
  EXPECT_EQ(reg("kari@example.no").status, 201);
  auto taken = reg("ola@example.no");
  auto free = reg("per@example.no");
  EXPECT_EQ(taken.status, 429);
  // The whole bodies are compared, not just the status, because a different wording or an extra
  // field would give the answer away as well.
  EXPECT_EQ(taken.body, free.body) << "held back, taken and free addresses get the same answer";
}

TEST_F(ApiTest, LoginRightAndWrong) {
  register_user("ola@example.no", "Ola", "riktig-passord");
  auto ok = call("POST", "/api/auth/login", {{"email", "Ola@Example.no"}, {"password", "riktig-passord"}});
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body["user"]["name"], "Ola");
  // The token from the reply is used at once, which shows that login stored it and did not merely
  // return it.
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, ok.body["token"]).status, 200);

  auto wrong = call("POST", "/api/auth/login", {{"email", "ola@example.no"}, {"password", "galt-passord"}});
  // This uses the password that is right for Ola, so only the unknown address can cause the
  // refusal.
  auto unknown =
      call("POST", "/api/auth/login", {{"email", "ingen@example.no"}, {"password", "riktig-passord"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  // The same words for both, so the answer does not reveal which addresses have accounts.
  EXPECT_EQ(wrong.body["error"], "Feil e-postadresse eller passord");
  EXPECT_EQ(unknown.body, wrong.body);
  // A body without a password is a malformed request, answered 400, and not a failed login,
  // answered 401.
  EXPECT_EQ(call("POST", "/api/auth/login", {{"email", "ola@example.no"}}).status, 400);
}

// Failures are held against the account and the client address together. Five wrong passwords stop
// that address even when it then sends the right one, while the same account can still be opened
// from another address.
TEST_F(ApiTest, RepeatedFailuresHoldBackTheGuessingAddressNotTheOwner) {
  register_user("ola@example.no", "Ola", "riktig-passord");
  auto login = [&](const char* password, const char* address) {
    return call("POST", "/api/auth/login", {{"email", "OLA@example.no"}, {"password", password}}, "",
                address);
  };
  // ASSERT rather than EXPECT, since the checks below mean nothing unless exactly these five
  // attempts were counted as wrong passwords.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(login("feil", "192.0.2.66").status, 401);
  auto blocked = login("riktig-passord", "192.0.2.66");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.body["error"], "For mange mislykkede innloggingsforsøk. Vent litt og prøv igjen.");
  EXPECT_EQ(login("riktig-passord", "10.9.9.9").status, 200) << "the owner elsewhere is not locked out";

  // Two minutes is past the first hold of one minute, so the correct password is checked again and
  // accepted.
  now += 2min;
  EXPECT_EQ(login("riktig-passord", "192.0.2.66").status, 200) << "the first hold lasts a minute";
}

// Once an account reaches its failures for the day, addresses that took part are refused, and
// others share one password check a minute. The owner can therefore still get in, while guesses
// spread over many addresses become slow.
TEST_F(ApiTest, PastTheDailyCapAnAccountIsSlowedNotLocked) {
  options.guesses.target_failures_per_day = 4;
  make_api();
  register_user("ola@example.no", "Ola", "riktig-passord");
  auto login = [&](const char* password, const std::string& address) {
    return call("POST", "/api/auth/login", {{"email", "ola@example.no"}, {"password", password}}, "", address)
        .status;
  };
  for (int i = 0; i < 4; ++i) ASSERT_EQ(login("feil", "198.51.100." + std::to_string(i)), 401);
  EXPECT_EQ(login("riktig-passord", "198.51.100.0"), 429) << "an address that failed waits out the day";
  EXPECT_EQ(login("riktig-passord", "203.0.113.1"), 200) << "a clean address gets the minute's check";
  // The login just before succeeded, yet it used this minute's check and did not lift the cap.
  // This attempt gets 429 without its password being judged.
  EXPECT_EQ(login("feil", "203.0.113.2"), 429) << "the next one waits for the next minute";
  now += 61s;
  // A 401 here means the password was looked at again, which is what a new minute allows. A 429
  // would mean the account was still closed to this address.
  EXPECT_EQ(login("feil", "203.0.113.2"), 401);
  now += 24h;
  EXPECT_EQ(login("riktig-passord", "198.51.100.0"), 200) << "the cap is per day";
}

// Two registrations from one address fill its hour. The limit follows the address and not the
// email, so the same email goes through from 192.0.2.2.
TEST_F(ApiTest, RegistrationsAreLimitedPerAddress) {
  options.registrations_per_address_per_hour = 2;
  make_api();
  auto reg = [&](const std::string& email, const char* address) {
    return call("POST", "/api/auth/register",
                {{"name", "N"}, {"email", email}, {"password", "hemmelig-passord"}}, "", address);
  };
  EXPECT_EQ(reg("a@example.no", "192.0.2.1").status, 201);
  EXPECT_EQ(reg("b@example.no", "192.0.2.1").status, 201);
  auto third = reg("c@example.no", "192.0.2.1");
  EXPECT_EQ(third.status, 429);
  EXPECT_EQ(third.body["error"], "For mange registreringer fra denne adressen. Prøv igjen senere.");
  // The 201 also shows that the refused attempt created nothing, because an account left behind by
  // it would give 409 here.
  EXPECT_EQ(reg("c@example.no", "192.0.2.2").status, 201);
  // After 61 minutes both earlier registrations are more than an hour old and no longer count.
  now += 61min;
  EXPECT_EQ(reg("d@example.no", "192.0.2.1").status, 201);
}

// Two limits meet here: how many devices a book may hold, 3, and how many may be added in an hour,
// 4. Deleting makes room in the book but does not give back an addition.
TEST_F(ApiTest, DeviceBooksAreCappedAndFilledAtAPace) {
  options.max_devices_per_account = 3;
  options.device_adds_per_account_per_hour = 4;
  options.token_lifetime = std::chrono::hours(24);  // outlives the hour waited below
  make_api();
  auto token = register_user("ola@example.no");
  auto add = [&](int n) {
    // Adding n to 100000000 always gives nine digits here, so each n is a valid device id of its
    // own.
    return call("POST", "/api/devices", {{"deviceId", std::to_string(100000000 + n)}, {"alias", "M"}}, token);
  };
  // Counts after this loop: 3 devices in the book and 3 additions this hour.
  for (int n = 0; n < 3; ++n) ASSERT_EQ(add(n).status, 201);
  auto full = add(3);
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(full.body["error"], "Kontoen har nådd grensen på 3 enheter");
  // Neither the refused add(3) nor this update may count as an addition. If either did, add(4)
  // below would be the fifth this hour and get 429 instead of 201.
  EXPECT_EQ(add(2).status, 201) << "a machine already in the book is updated, which adds nothing";
  // ASSERT_EQ returns from the enclosing function on failure, so the lambda must return void, and
  // a failure in it ends the lambda but not the test.
  auto delete_first = [&] {
    auto id = call("GET", "/api/devices", nullptr, token).body["devices"][0]["id"].get<std::int64_t>();
    ASSERT_EQ(call("DELETE", "/api/devices/" + std::to_string(id), nullptr, token).status, 200);
  };
  delete_first();
  EXPECT_EQ(add(4).status, 201) << "the fourth addition this hour";
  // The book is down to 2 of 3 again, so the refusal that follows can only come from the hourly
  // pace.
  delete_first();
  auto fast = add(5);
  EXPECT_EQ(fast.status, 429) << "room in the book, but four additions this hour already";
  EXPECT_EQ(fast.body["error"], "For mange nye enheter på kort tid. Prøv igjen senere.");
  now += 61min;
  EXPECT_EQ(add(5).status, 201);
}

// Five failures in a row would start a hold, as
// RepeatedFailuresHoldBackTheGuessingAddressNotTheOwner shows. Here there are eight in all, four
// on each side of a success, so the last login passes only if the success set the count back to
// zero.
TEST_F(ApiTest, SuccessfulLoginClearsTheAccountsFailures) {
  register_user("ola@example.no", "Ola", "riktig-passord");
  auto attempt = [&](const char* password) {
    return call("POST", "/api/auth/login", {{"email", "ola@example.no"}, {"password", password}}).status;
  };
  for (int i = 0; i < 4; ++i) attempt("feil");
  EXPECT_EQ(attempt("riktig-passord"), 200);
  // Each of these must be 401. A count carried over from the first four would turn one of them
  // into 429.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("feil"), 401);
  EXPECT_EQ(attempt("riktig-passord"), 200);
}

// Each of the 20 attempts names a different account, so no account collects more than one failure.
// Only a count kept per client address, across accounts, can stop the login that follows.
TEST_F(ApiTest, ManyFailuresFromOneAddressBlockThatAddressOnly) {
  register_user("ola@example.no", "Ola", "riktig-passord");
  for (int i = 0; i < 20; ++i)
    call("POST", "/api/auth/login",
         {{"email", "gjett" + std::to_string(i) + "@example.no"}, {"password", "x"}}, "", "192.0.2.7");
  EXPECT_EQ(call("POST", "/api/auth/login", {{"email", "ola@example.no"}, {"password", "riktig-passord"}}, "",
                 "192.0.2.7")
                .status,
            429);
  // The same request from a neighbouring address succeeds, so neither the account nor the wider
  // network range is held back.
  EXPECT_EQ(call("POST", "/api/auth/login", {{"email", "ola@example.no"}, {"password", "riktig-passord"}}, "",
                 "192.0.2.8")
                .status,
            200);
}

// An empty header asks the user to sign in, while every other bad header gets one shared message,
// whether the token is unknown, changed or sent under the wrong scheme.
TEST_F(ApiTest, TokensAreRefusedWhenExpiredForgedOrMalformed) {
  auto token = register_user("ola@example.no");
  struct Case {
    const char* what;
    std::string authorization;
    const char* error;
  };
  const Case cases[] = {
      {"missing", "", "Du må logge inn først"},
      {"forged", "Bearer " + std::string(43, 'A'), "Innloggingen er ugyldig eller utløpt. Logg inn på nytt."},
      {"altered", "Bearer " + token.substr(0, 42) + (token.back() == 'x' ? "y" : "x"),
       "Innloggingen er ugyldig eller utløpt. Logg inn på nytt."},
      {"other scheme", "Basic " + token, "Innloggingen er ugyldig eller utløpt. Logg inn på nytt."},
      {"scheme only", "Bearer ", "Innloggingen er ugyldig eller utløpt. Logg inn på nytt."},
  };
  for (const auto& c : cases) {
    // Two endpoints are tried with each header because the check has to hold for account and
    // device routes alike.
    for (const char* path : {"/api/auth/me", "/api/devices"}) {
      auto r = call_raw("GET", path, "", c.authorization);
      EXPECT_EQ(r.status, 401) << c.what << " " << path;
      EXPECT_EQ(r.body.value("error", ""), c.error) << c.what << " " << path;
    }
  }
  EXPECT_EQ(call_raw("GET", "/api/auth/me", "", "bearer " + token).status, 200)
      << "the scheme is case-insensitive";

  // The fixture's tokens live one hour. At 59 minutes the token still works, and at 61 it is
  // refused, although it was used in between: using a token does not prolong it.
  now += 59min;
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, token).status, 200);
  now += 2min;
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, token).status, 401);
}

// Follows one account through several sign-ins. The order matters, as later steps rely on which
// tokens are still alive: phone does all the ending and is itself ended by the password change.
TEST_F(ApiTest, SignInsAreListedAndEndedOneByOneOrAllAtAPasswordChange) {
  register_user("kari@example.no", "Kari", "gammelt-passord");
  auto sign_in = [&](const char* agent) {
    // handle() is called directly so that the user agent can be given; it becomes the label in the
    // session list. Its reply body is text and has to be parsed here.
    auto r = api->handle("POST", "/api/auth/login", "",
                         json{{"email", "kari@example.no"}, {"password", "gammelt-passord"}}.dump(),
                         "127.0.0.1", agent);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body)["token"].get<std::string>();
  };
  // Moving the clock between sign-ins gives each its own time, so the newest-first order checked
  // below is settled.
  now += 1min;
  const auto laptop = sign_in("Firefox på bærbar");
  now += 1min;
  const auto phone = sign_in("Chrome på telefon");

  auto listed = call("GET", "/api/auth/sessions", nullptr, phone);
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body["sessions"].size(), 3u) << "registering signed in as well";
  EXPECT_EQ(listed.body["sessions"][0]["label"], "Chrome på telefon");
  EXPECT_EQ(listed.body["sessions"][0]["current"], true);
  EXPECT_EQ(listed.body["sessions"][1]["label"], "Firefox på bærbar");
  EXPECT_EQ(listed.body["sessions"][1]["current"], false);
  // 64 characters is a 32-byte hash written in hex, the size TokensAreStoredOnlyAsHashes finds in
  // the database. The id can name a sign-in without being usable as its token.
  EXPECT_EQ(listed.body["sessions"][1]["id"].get<std::string>().size(), 64u);
  EXPECT_EQ(listed.body.dump().find(laptop), std::string::npos) << "no token is shown";

  // Ending another sign-in, then one's own.
  const auto laptop_id = listed.body["sessions"][1]["id"].get<std::string>();
  EXPECT_EQ(call("DELETE", "/api/auth/sessions/" + laptop_id, nullptr, phone).status, 204);
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, laptop).status, 401);
  // An id already ended, one that is not hex and one that belongs to another account all give 404,
  // so the answer does not tell a stranger that a session exists.
  EXPECT_EQ(call("DELETE", "/api/auth/sessions/" + laptop_id, nullptr, phone).status, 404);
  EXPECT_EQ(call("DELETE", "/api/auth/sessions/not-hex", nullptr, phone).status, 404);
  const auto other = register_user("ola@example.no", "Ola");
  const auto olas_id =
      call("GET", "/api/auth/sessions", nullptr, other).body["sessions"][0]["id"].get<std::string>();
  EXPECT_EQ(call("DELETE", "/api/auth/sessions/" + olas_id, nullptr, phone).status, 404)
      << "not Kari's to end";
  // The 404 alone would not prove that Ola's sign-in was left alone, so the token is used once
  // more.
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, other).status, 200);

  const auto spare = sign_in("reserve");
  EXPECT_EQ(call("POST", "/api/auth/logout", nullptr, spare).status, 204);
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, spare).status, 401) << "logged out on the server too";
  // The token died with the first logout, so a second one fails at the token check and gets 401,
  // not 204.
  EXPECT_EQ(call("POST", "/api/auth/logout", nullptr, spare).status, 401);

  // A password change needs the old password and signs out everywhere else.
  const struct {
    json body;
    int status;
    const char* error;
  } refusals[] = {
      {{{"currentPassword", "feil-passord"}, {"newPassword", "et-nytt-passord"}}, 403, "Feil passord"},
      {{{"currentPassword", "gammelt-passord"}, {"newPassword", "kort"}},
       400,
       "Passordet må være minst 8 tegn"},
      {{{"currentPassword", "gammelt-passord"}, {"newPassword", "password1"}},
       400,
       "Passordet er blant de vanligste passordene og lett å gjette. Velg et annet."},
  };
  for (const auto& r : refusals) {
    auto reply = call("POST", "/api/auth/password", r.body, phone);
    EXPECT_EQ(reply.status, r.status) << r.body.dump();
    EXPECT_EQ(reply.body["error"], r.error) << r.body.dump();
  }
  // Signed in just before the change, so that there is a second live session for it to end.
  const auto before = sign_in("før byttet");
  auto changed = call("POST", "/api/auth/password",
                      {{"currentPassword", "gammelt-passord"}, {"newPassword", "et-nytt-passord"}}, phone);
  ASSERT_EQ(changed.status, 200) << changed.body.dump();
  // The change ends the caller's own token too, so the reply carries a new one. A client that kept
  // the old token would be signed out by its own request.
  const auto fresh = changed.body["token"].get<std::string>();
  for (const auto& old : {phone, before}) EXPECT_EQ(call("GET", "/api/auth/me", nullptr, old).status, 401);
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, fresh).status, 200);
  // Only the session made by the change remains; phone, before and the one from registration are
  // gone.
  EXPECT_EQ(call("GET", "/api/auth/sessions", nullptr, fresh).body["sessions"].size(), 1u);
  EXPECT_EQ(
      call("POST", "/api/auth/login", {{"email", "kari@example.no"}, {"password", "gammelt-passord"}}).status,
      401);
  EXPECT_EQ(
      call("POST", "/api/auth/login", {{"email", "kari@example.no"}, {"password", "et-nytt-passord"}}).status,
      200);
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, other).status, 200) << "other accounts are untouched";
}

// Looks past the API into the database file, through a second connection opened while the store
// still has its own. WAL mode lets it read alongside.
TEST_F(ApiTest, TokensAreStoredOnlyAsHashes) {
  auto token = register_user("ola@example.no");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "accounts.sqlite3").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT token_hash FROM tokens", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // The blob is copied with its explicit length, since a hash may contain zero bytes, and before
  // sqlite3_finalize, after which SQLite's pointer is no longer valid.
  std::string stored(static_cast<const char*>(sqlite3_column_blob(stmt, 0)), sqlite3_column_bytes(stmt, 0));
  EXPECT_EQ(stored.size(), 32u);
  EXPECT_EQ(stored.find(token), std::string::npos);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(ApiTest, SavedMachinesAreReportedSoTheirIdsAreKept) {
  std::vector<std::string> saved;
  // The digits arrive as a string_view and are copied into saved, because the view need not
  // outlive the callback. The option is set before make_api() so that the new API has it.
  options.on_device_saved = [&](std::string_view digits) { saved.emplace_back(digits); };
  make_api();
  auto token = register_user("ola@example.no");
  // The id is sent with hyphens and reported as 582194301, the form the final comparison expects.
  // The refused id 12 must not be reported at all.
  EXPECT_EQ(call("POST", "/api/devices", {{"deviceId", "582-194-301"}, {"alias", "Kontor"}}, token).status,
            201);
  EXPECT_EQ(call("POST", "/api/devices", {{"deviceId", "12"}, {"alias", "Feil"}}, token).status, 400);
  EXPECT_EQ(saved, std::vector<std::string>{"582194301"}) << "only what was saved, as digits";
}

// One device has all fields and the other only what is required, so the listing shows both how
// values come back and how absent ones are presented.
TEST_F(ApiTest, DevicesAreAddedListedAndDeleted) {
  auto token = register_user("ola@example.no");
  EXPECT_EQ(call("GET", "/api/devices", nullptr, token).body, json({{"devices", json::array()}}));

  auto a = call("POST", "/api/devices",
                {{"deviceId", "582 194 301"},
                 {"alias", "Kontor-PC"},
                 {"platform", "Windows"},
                 {"passwordBox", "v1:aXY=:Y3Q="}},
                token);
  ASSERT_EQ(a.status, 201) << a.body.dump();
  auto b =
      call("POST", "/api/devices", {{"deviceId", "111222333"}, {"alias", "Server"}, {"platform", ""}}, token);
  ASSERT_EQ(b.status, 201) << b.body.dump();

  // Presence is looked up by the bare digits, although the device was saved, and is listed, as 582
  // 194 301.
  online.insert("582194301");
  auto list = call("GET", "/api/devices", nullptr, token);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body["devices"].size(), 2u);
  // The entry is compared as a whole, so a field added to the reply by mistake fails the test too.
  // A stored box does not set hasPermanentPassword, which speaks only of a password the server
  // could hand out in clear.
  EXPECT_EQ(list.body["devices"][0], json({{"id", a.body["device"]["id"]},
                                           {"deviceId", "582 194 301"},
                                           {"alias", "Kontor-PC"},
                                           {"platform", "Windows"},
                                           {"isOnline", true},
                                           {"hasPermanentPassword", false},
                                           {"permanentPassword", ""},
                                           {"passwordBox", "v1:aXY=:Y3Q="}}));
  EXPECT_EQ(list.body["devices"][1]["isOnline"], false);
  EXPECT_EQ(list.body["devices"][1]["hasPermanentPassword"], false);
  EXPECT_EQ(list.body["devices"][1]["permanentPassword"], "");
  // Without a box the field is left out entirely, unlike permanentPassword, which is present and
  // empty.
  EXPECT_FALSE(list.body["devices"][1].contains("passwordBox"));

  // Nothing is saved between the two listings, so isOnline must be worked out for each request and
  // not stored with the device.
  online.clear();
  EXPECT_EQ(call("GET", "/api/devices", nullptr, token).body["devices"][0]["isOnline"], false);

  auto id = a.body["device"]["id"].get<std::int64_t>();
  auto del = call("DELETE", "/api/devices/" + std::to_string(id), nullptr, token);
  EXPECT_EQ(del.status, 200);
  // The second delete finds no such entry and says so with 404, and the remaining device is not
  // touched.
  EXPECT_EQ(call("DELETE", "/api/devices/" + std::to_string(id), nullptr, token).status, 404);
  list = call("GET", "/api/devices", nullptr, token);
  ASSERT_EQ(list.body["devices"].size(), 1u);
  EXPECT_EQ(list.body["devices"][0]["alias"], "Server");
}

// Entries are matched on their digits, so 582194301 and 582 194 301 are one machine. The id stays
// the same while the alias and the written form of the device id follow the latest save.
TEST_F(ApiTest, SavingAKnownMachineAgainUpdatesItsEntry) {
  auto token = register_user("ola@example.no");
  auto first = call("POST", "/api/devices",
                    {{"deviceId", "582194301"},
                     {"alias", "Gammel"},
                     {"platform", "Linux"},
                     {"passwordBox", "v1:aXY=:Y3Q="}},
                    token);
  auto second =
      call("POST", "/api/devices",
           {{"deviceId", "582 194 301"}, {"alias", "Ny"}, {"platform", "Linux"}, {"permanentPassword", ""}},
           token);
  EXPECT_EQ(first.body["device"]["id"], second.body["device"]["id"]);
  auto list = call("GET", "/api/devices", nullptr, token).body["devices"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["alias"], "Ny");
  EXPECT_EQ(list[0]["deviceId"], "582 194 301");
  EXPECT_EQ(list[0]["hasPermanentPassword"], false);
}

// Deleting by id must also match the account. Without that, any signed-in user could remove a
// device by trying numbers.
TEST_F(ApiTest, AnotherAccountsDeviceIsUntouchable) {
  auto owner = register_user("eier@example.no");
  auto other = register_user("annen@example.no");
  auto added =
      call("POST", "/api/devices",
           {{"deviceId", "582194301"}, {"alias", "Eiers PC"}, {"passwordBox", "v1:aXY=:Y3Q="}}, owner);
  auto id = std::to_string(added.body["device"]["id"].get<std::int64_t>());

  auto del = call("DELETE", "/api/devices/" + id, nullptr, other);
  EXPECT_EQ(del.status, 404);
  EXPECT_EQ(del.body["error"], "Enheten finnes ikke");
  EXPECT_EQ(call("GET", "/api/devices", nullptr, other).body["devices"].size(), 0u);

  // The same machine in another account's book is a separate entry.
  call("POST", "/api/devices", {{"deviceId", "582194301"}, {"alias", "Min kopi"}}, other);
  auto owners = call("GET", "/api/devices", nullptr, owner).body["devices"];
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners[0]["alias"], "Eiers PC");
  EXPECT_EQ(owners[0]["passwordBox"], "v1:aXY=:Y3Q=");
}

// The id must come to nine digits once separators are removed, and a missing id gets the same
// message as a wrong one. The name is trimmed before the blank check, and 101 characters is the
// first length over the limit of 100.
TEST_F(ApiTest, DeviceInputIsChecked) {
  auto token = register_user("ola@example.no");
  struct Case {
    const char* what;
    json body;
    const char* error;
  };
  const Case cases[] = {
      {"eight digits", {{"deviceId", "582 194 30"}, {"alias", "A"}}, "Ugyldig enhets-ID: oppgi 9 siffer"},
      {"ten digits", {{"deviceId", "5821943011"}, {"alias", "A"}}, "Ugyldig enhets-ID: oppgi 9 siffer"},
      {"letters", {{"deviceId", "58219430x"}, {"alias", "A"}}, "Ugyldig enhets-ID: oppgi 9 siffer"},
      {"missing id", {{"alias", "A"}}, "Ugyldig enhets-ID: oppgi 9 siffer"},
      {"blank name", {{"deviceId", "582194301"}, {"alias", "   "}}, "Maskinnavn må fylles ut"},
      {"long name",
       {{"deviceId", "582194301"}, {"alias", std::string(101, 'n')}},
       "Maskinnavnet er for langt (høyst 100 tegn)"},
      {"number as name", {{"deviceId", "582194301"}, {"alias", 5}}, "Feltet «alias» må være tekst"},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/devices", c.body, token);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.body.value("error", ""), c.error) << c.what;
  }
  // Every case was refused, and this confirms that none of them left a row behind on the way.
  EXPECT_EQ(call("GET", "/api/devices", nullptr, token).body["devices"].size(), 0u);
}

// Each value would change the meaning of a statement built by joining strings. They must come back
// character for character, which also rules out quotes being removed or doubled on the way in.
TEST_F(ApiTest, SqlShapedInputIsStoredLiterally) {
  const std::string name = "Robert'); DROP TABLE accounts;--";
  const std::string alias = "x' OR '1'='1'; DELETE FROM devices; --";
  const std::string platform = "Linux\"; --";
  // Nine characters long, so it passes the minimum of eight and reaches the database code as a
  // valid password would.
  const std::string password = "' OR ''='";
  auto r = call("POST", "/api/auth/register",
                {{"name", name}, {"email", "o'brien@example.no"}, {"password", password}});
  ASSERT_EQ(r.status, 201) << r.body.dump();
  auto token = r.body["token"].get<std::string>();
  // A condition that is always true, sent as the password, must be judged as plain text and fail
  // like any other wrong one.
  EXPECT_EQ(
      call("POST", "/api/auth/login", {{"email", "o'brien@example.no"}, {"password", "x' OR '1'='1"}}).status,
      401);
  ASSERT_EQ(call("POST", "/api/devices",
                 {{"deviceId", "582194301"}, {"alias", alias}, {"platform", platform}}, token)
                .status,
            201);
  auto me = call("GET", "/api/auth/me", nullptr, token);
  EXPECT_EQ(me.body["user"]["name"], name);
  auto device = call("GET", "/api/devices", nullptr, token).body["devices"].at(0);
  EXPECT_EQ(device["alias"], alias);
  EXPECT_EQ(device["platform"], platform);
}

// The server accepts a device password only as a box made by the client, checks its shape and
// stores it as sent. Clear text is refused outright instead of being sealed on the client's
// behalf.
TEST_F(ApiTest, PermanentPasswordsAreKeptOnlyAsTheDevicesBoxUnchanged) {
  auto token = register_user("ola@example.no");
  auto clear =
      call("POST", "/api/devices",
           {{"deviceId", "582194301"}, {"alias", "PC"}, {"permanentPassword", "klartekst-123"}}, token);
  EXPECT_EQ(clear.status, 400);
  EXPECT_EQ(clear.body["error"],
            "Denne versjonen kan ikke lagre faste passord trygt. Oppdater programmet og prøv igjen.");
  // The first account in a new database gets id 1, so the store can be asked directly, without
  // going through the API's own listing.
  EXPECT_TRUE(store->list_devices(1).empty()) << "nothing stored";

  struct Case {
    const char* what;
    json box;
  };
  const Case bad[] = {
      {"too long", "v1:" + std::string(1022, 'A')},
      {"markup", "v1:<script>"},
      {"white space", "v1:aXY= Y3Q="},
      {"line break", "v1:aXY=\nY3Q="},
      {"not text", 17},
  };
  for (const auto& c : bad) {
    auto r = call("POST", "/api/devices",
                  {{"deviceId", "582194301"}, {"alias", "PC"}, {"passwordBox", c.box}}, token);
    EXPECT_EQ(r.status, 400) << c.what;
  }
  EXPECT_TRUE(store->list_devices(1).empty());

  // 425 characters, ending in the marks of both the ordinary and the URL-safe base64 alphabets, so
  // each of them has to be allowed.
  const std::string box = "v1:q83vEjRWeJCrzN7w:" + std::string(400, 'x') + "+/=_-";
  ASSERT_EQ(
      call("POST", "/api/devices", {{"deviceId", "582194301"}, {"alias", "PC"}, {"passwordBox", box}}, token)
          .status,
      201);
  const auto stored = store->list_devices(1);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].password_box, box);
  EXPECT_TRUE(stored[0].sealed_password.empty()) << "nothing the server key opens";
  auto listed = call("GET", "/api/devices", nullptr, token).body["devices"][0];
  EXPECT_EQ(listed["passwordBox"], box);
  EXPECT_EQ(listed["permanentPassword"], "");
  EXPECT_EQ(listed["hasPermanentPassword"], false) << "nothing an earlier page could dial with";

  // The box needs no server key: another one changes nothing.
  make_api(SecretKey{9, 9, 9});
  EXPECT_EQ(call("GET", "/api/devices", nullptr, token).body["devices"][0]["passwordBox"], box);
}

// The vault is handed out in replies to requests that carried the password: registration, login
// and password change. A token is not enough to fetch it, and a failed login leaves the field out.
TEST_F(ApiTest, TheVaultIsGivenOutOnlyAfterThePasswordCheckAndChangesWithThePassword) {
  const json vault{{"salt", "c2FsdA=="}, {"key", "v1:aXY=:a2V5"}};
  auto made = call(
      "POST", "/api/auth/register",
      {{"name", "Kari"}, {"email", "kari@example.no"}, {"password", "gammelt-passord"}, {"vault", vault}});
  ASSERT_EQ(made.status, 201) << made.body.dump();
  EXPECT_EQ(made.body["vault"], vault);
  const auto token = made.body["token"].get<std::string>();
  EXPECT_FALSE(call("GET", "/api/auth/me", nullptr, token).body.contains("vault"))
      << "a token alone gets none";
  auto login = [&](const char* password) {
    return call("POST", "/api/auth/login", {{"email", "kari@example.no"}, {"password", password}});
  };
  EXPECT_EQ(login("gammelt-passord").body["vault"], vault);
  EXPECT_FALSE(login("feil-passord").body.contains("vault"));

  // In turn: not an object, an object without a key, and a key with characters that are not
  // allowed. The email stays free throughout, so none of the refusals can be a 409.
  const json bad_vaults[] = {"text", {{"salt", "c2FsdA=="}}, {{"salt", "c2FsdA=="}, {"key", "v1:<b>"}}};
  for (const auto& bad : bad_vaults) {
    auto r =
        call("POST", "/api/auth/register",
             {{"name", "Ola"}, {"email", "ola@example.no"}, {"password", "et-godt-passord"}, {"vault", bad}});
    EXPECT_EQ(r.status, 400) << bad.dump();
    EXPECT_EQ(r.body["error"], "Ugyldig nøkkel for lagrede passord");
  }

  // Changed without a new vault, every saved password would be locked away: refused, nothing changed.
  auto without = call("POST", "/api/auth/password",
                      {{"currentPassword", "gammelt-passord"}, {"newPassword", "et-nytt-passord"}}, token);
  EXPECT_EQ(without.status, 400);
  EXPECT_EQ(without.body["error"], "Nøkkelen for lagrede passord må følge med når passordet byttes");
  // The old password still opens the account, so the check on the vault came before anything was
  // written.
  EXPECT_EQ(login("gammelt-passord").status, 200);
  const json rewrapped{{"salt", "bnkgc2FsdA=="}, {"key", "v1:bnk=:bmV5"}};
  auto changed =
      call("POST", "/api/auth/password",
           {{"currentPassword", "gammelt-passord"}, {"newPassword", "et-nytt-passord"}, {"vault", rewrapped}},
           token);
  ASSERT_EQ(changed.status, 200) << changed.body.dump();
  // The hash and the vault have to change together. A new password with the old vault would leave
  // the client with a key it can no longer unwrap.
  EXPECT_EQ(changed.body["vault"], rewrapped);
  EXPECT_EQ(login("et-nytt-passord").body["vault"], rewrapped);
}

// An account without a vault can be given one later, but only once. The first to arrive is kept,
// because device passwords may already be boxed with it.
TEST_F(ApiTest, AnAccountFromBeforeVaultsGetsItsFirstOneOnce) {
  auto token = register_user("ola@example.no");
  auto signed_in =
      call("POST", "/api/auth/login", {{"email", "ola@example.no"}, {"password", "hemmelig-passord"}});
  // Null, as opposed to a missing field, tells a signed-in client that the account has no vault
  // yet and that it should offer one.
  EXPECT_TRUE(signed_in.body["vault"].is_null());
  const json first{{"salt", "Zmlyc3Q="}, {"key", "v1:MQ==:MQ=="}};
  const json second{{"salt", "YW5kcmU="}, {"key", "v1:Mg==:Mg=="}};
  EXPECT_EQ(call("POST", "/api/auth/vault", {{"vault", first}}).status, 401);
  EXPECT_EQ(call("POST", "/api/auth/vault", {{"vault", nullptr}}, token).status, 400);
  EXPECT_EQ(call("POST", "/api/auth/vault", {{"vault", first}}, token).body["vault"], first);
  auto late = call("POST", "/api/auth/vault", {{"vault", second}}, token);
  EXPECT_EQ(late.status, 200);
  // The late request succeeds with 200 but returns the stored vault and not the one it sent, so a
  // client has to go on with the vault in the reply.
  EXPECT_EQ(late.body["vault"], first) << "the device that came second is given the first one";
}

// Searches the raw bytes of every file directly in dir, so it also finds data that SQL no longer
// returns, such as rows still in the write-ahead log or remains in free pages. An empty needle
// would always be found.
bool data_dir_holds(const std::filesystem::path& dir, const std::vector<unsigned char>& needle) {
  std::string bytes;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    bytes += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return bytes.find(std::string(needle.begin(), needle.end())) != std::string::npos;
}

// A database as versions before boxes wrote it: the password sealed with the server key.
TEST_F(ApiTest, AnEntrySealedByAnEarlierVersionReachesItsOwnerUntilBoxedThenLeavesNoTrace) {
  const SecretKey key{4, 5, 6};
  const auto file = dir.path() / "accounts.sqlite3";
  // Both are closed first, so that the files can be replaced with no connection open on them. The
  // -wal and -shm files go too, as a leftover log does not belong to the new database; remove()
  // merely returns false for one that is not there.
  api.reset();
  store.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  const auto sealed = SecretBox(key).seal("gammelt-fast-passord");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Setting user_version to 1 makes the store treat this as an old schema and migrate it on
    // opening. The devices table has a sealed_password column and nowhere to put a box.
    ASSERT_EQ(sqlite3_exec(db, R"sql(
      CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL COLLATE NOCASE
        UNIQUE, password_hash TEXT NOT NULL, created_at INTEGER NOT NULL);
      CREATE TABLE tokens (token_hash BLOB PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id)
        ON DELETE CASCADE, expires_at INTEGER NOT NULL);
      CREATE INDEX tokens_by_expiry ON tokens(expires_at);
      CREATE TABLE devices (id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON
        DELETE CASCADE, device_id TEXT NOT NULL, device_digits TEXT NOT NULL, alias TEXT NOT NULL, platform
        TEXT NOT NULL, sealed_password BLOB, created_at INTEGER NOT NULL, UNIQUE (account_id, device_digits));
      PRAGMA user_version=1;)sql",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    const std::string hash = hash_password("hemmelig-passord", HashCost::minimum());
    sqlite3_prepare_v2(db, "INSERT INTO accounts VALUES (1, 'Kari', 'kari@example.no', ?1, 1)", -1, &stmt,
                       nullptr);
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound text or blob need not stay in
    // place until the step.
    sqlite3_bind_text(stmt, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_prepare_v2(
        db, "INSERT INTO devices VALUES (1, 1, '582 194 301', '582194301', 'Kontoret', 'Linux', ?1, 1)", -1,
        &stmt, nullptr);
    sqlite3_bind_blob(stmt, 1, sealed.data(), static_cast<int>(sealed.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  // Proves that the search can find the sealed bytes while they exist. Without this, the last
  // check could pass simply because the needle never matched.
  ASSERT_TRUE(data_dir_holds(dir.path(), sealed));
  // Must be the key the password was sealed with, or the API could not open it for its owner.
  // Opening the store here also migrates the file.
  make_api(key);
  const auto token =
      call("POST", "/api/auth/login", {{"email", "kari@example.no"}, {"password", "hemmelig-passord"}})
          .body["token"]
          .get<std::string>();
  const auto other = register_user("ola@example.no");
  auto legacy = call("GET", "/api/devices", nullptr, token).body["devices"][0];
  EXPECT_EQ(legacy["permanentPassword"], "gammelt-fast-passord") << "still usable by its owner";
  EXPECT_EQ(legacy["hasPermanentPassword"], true);
  EXPECT_FALSE(legacy.contains("passwordBox"));
  EXPECT_TRUE(call("GET", "/api/devices", nullptr, other).body["devices"].empty());

  // The owner's page boxes it: from then on the server holds nothing it can open.
  ASSERT_EQ(call("POST", "/api/devices",
                 {{"deviceId", "582 194 301"},
                  {"alias", "Kontoret"},
                  {"platform", "Linux"},
                  {"passwordBox", "v1:aXY=:Y3Q="}},
                 token)
                .status,
            201);
  auto boxed = call("GET", "/api/devices", nullptr, token).body["devices"];
  ASSERT_EQ(boxed.size(), 1u);
  EXPECT_EQ(boxed[0]["permanentPassword"], "");
  EXPECT_EQ(boxed[0]["passwordBox"], "v1:aXY=:Y3Q=");
  // Saving the box has to clear the old column as well, or the server would keep a copy that its
  // own key opens.
  EXPECT_TRUE(store->list_devices(1)[0].sealed_password.empty());

  api.reset();
  store.reset();  // the last connection folds the log into the file
  // An ordinary SQLite delete or update can leave old content in unused pages until they are
  // reused, so an empty column is not proof enough. The files themselves are searched, after
  // closing.
  EXPECT_FALSE(data_dir_holds(dir.path(), sealed))
      << "the sealed copy is overwritten, not left in a free page";
}

// A known path with the wrong method gives 405 and an unknown path 404. An id that is not a plain
// number also counts as an unknown path and not as bad input.
TEST_F(ApiTest, RoutingAnswersUnknownPathsMethodsAndBadIds) {
  auto token = register_user("ola@example.no");
  struct Case {
    const char* method;
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"GET", "/api/nothing", 404},        {"GET", "/api/auth/login", 405},
      {"DELETE", "/api/devices", 405},     {"GET", "/api/devices/1", 405},
      {"DELETE", "/api/devices/abc", 404}, {"DELETE", "/api/devices/1x", 404},
      {"DELETE", "/api/devices/-1", 404},  {"DELETE", "/api/devices/99999999999999999999", 404},
      {"GET", "/api/auth/me/?x=1", 200},   {"OPTIONS", "/api/devices", 204},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call_raw(c.method, c.path, "", "Bearer " + token).status, c.status)
        << c.method << " " << c.path;

  // 71680 spaces are not JSON either, so 413 instead of 400 shows that the size is checked before
  // the body is parsed.
  auto big = call_raw("POST", "/api/auth/login", std::string(70 * 1024, ' '), "");
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body["error"], "Forespørselen er for stor");
}

TEST(AccountServiceTest, RunsRequestsOnItsWorkersAndCreatesItsFiles) {
  TempDir dir;
  AccountsConfig config;
  // The data folder does not exist yet; the service has to create it together with its key and
  // database.
  config.data_dir = dir.path() / "data";
  config.api.hash_cost = HashCost::minimum();
  {
    // The inner scope ends the first service before the files are examined and before a second one
    // opens the same folder.
    AccountService service(config, [](std::string_view) { return false; });
    auto caller = std::this_thread::get_id();
    std::promise<std::thread::id> ran_on;
    std::promise<ApiResponse> reply;
    // The promises carry the worker's thread id and the reply back to the test. Both get() calls
    // wait, so the locals captured by reference are still there when the callback sets them.
    service.handle_async({"POST",
                          "/api/auth/register",
                          "",
                          R"({"name":"A","email":"a@b.no","password":"lang-nok-123"})",
                          "127.0.0.1",
                          {},
                          ""},
                         [&](ApiResponse r) {
                           ran_on.set_value(std::this_thread::get_id());
                           reply.set_value(std::move(r));
                         });
    EXPECT_NE(ran_on.get_future().get(), caller);
    EXPECT_EQ(reply.get_future().get().status, 201);
    EXPECT_EQ(service.handle_future({"GET", "/api/auth/me", "", "", "127.0.0.1", {}, ""}).get().status, 401);
  }
  auto key = dir.path() / "data" / "accounts.key";
  ASSERT_TRUE(std::filesystem::exists(key));
  // The type bits are masked off and the rest must equal owner read and write exactly, so any
  // access for group or others fails the test.
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "accounts.sqlite3"));

  // A restarted service reads the same key and keeps the accounts.
  AccountService again(config, nullptr);
  EXPECT_EQ(again
                .handle_future({"POST",
                                "/api/auth/login",
                                "",
                                R"({"email":"a@b.no","password":"lang-nok-123"})",
                                "127.0.0.1",
                                {},
                                ""})
                .get()
                .status,
            200);
}

}  // namespace
}  // namespace skarvo::server::accounts::testing
